/*
 * Turns pictures into H.264 access units by writing them into MP4 files with TDVideoAssetEncoder
 * and reading those files back as they grow. The first frame also goes to a separate header
 * writer, whose one-frame movie is parsed for its avcC record; that record gives the NAL length
 * size and goes to the params block, and only then does a read source start following the capture
 * file's mdat. Capture files rotate among five names once one passes the swap size, and the next
 * writer starts ahead at half that size. times_ pairs each accepted frame's time, in order, with
 * the access unit read back later.
 */
#include "recorder/TDVideoEncoderSystem.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <future>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/ReadSource.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "recorder/TDMP4Atom.h"
#include "recorder/TDNALUnit.h"
#include "recorder/TDVideoAssetEncoder.h"

namespace {

constexpr uint32_t kTypeMoov = 0x6D6F6F76;  // 'moov'
constexpr uint32_t kTypeTrak = 0x7472616B;  // 'trak'
constexpr uint32_t kTypeTkhd = 0x746B6864;  // 'tkhd'
constexpr uint32_t kTypeMdia = 0x6D646961;  // 'mdia'
constexpr uint32_t kTypeMinf = 0x6D696E66;  // 'minf'
constexpr uint32_t kTypeStbl = 0x7374626C;  // 'stbl'
constexpr uint32_t kTypeStsd = 0x73747364;  // 'stsd'
constexpr uint32_t kTypeAvc1 = 0x61766331;  // 'avc1'
constexpr uint32_t kTypeAvcC = 0x61766343;  // 'avcC'
constexpr uint32_t kTypeMdat = 0x6D646174;  // 'mdat'

// Capture files are numbered 1 to 5 and reused in that order.
constexpr int kMaxCaptureFiles = 5;
constexpr auto kHeaderWriterPoll = std::chrono::milliseconds(100);

// Big-endian 32-bit read, the way MP4 box sizes and types are stored: bytes 00 00 00 20 give 32.
uint32_t readBE32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::shared_ptr<TDVideoEncoderSystem> TDVideoEncoderSystem::encoderForHeight(int32_t height,
                                                                             int32_t width,
                                                                             int32_t averageBitRate,
                                                                             Options options) {
    auto encoder = std::make_shared<TDVideoEncoderSystem>();
    encoder->averageBitRate_ = averageBitRate;
    encoder->options_ = std::move(options);
    if (encoder->options_.folder.empty()) {
        encoder->options_.folder = temporaryDirectory();
    }
    // The writers exist from here on, but nothing is delivered until encodeWithBlock supplies the
    // blocks.
    encoder->initForHeight(height, width);
    return encoder;
}

TDVideoEncoderSystem::~TDVideoEncoderSystem() {
    logLine("TDVideoEncoderSystem DEALLOC!");
}

void TDVideoEncoderSystem::initForHeight(int32_t height, int32_t width) {
    height_ = height;
    width_ = width;
    // Without a folder the writers get no usable path and refuse every frame.
    headerWriter_ = TDVideoAssetEncoder::encoderForPath(
        options_.folder.empty() ? "" : options_.folder + "/tal_dor_parser.mp4", height_, width_,
        averageBitRate_);
    times_.clear();
    // followPath_ names the file the follower opens once parameters are parsed; it starts as file
    // 1.
    currentFile_ = 1;
    followPath_ = makeFilename();
    writer_ = TDVideoAssetEncoder::encoderForPath(followPath_, height_, width_, averageBitRate_);
}

std::string TDVideoEncoderSystem::makeFilename() const {
    return filenameFor(currentFile_);
}

// Example: folder /tmp and number 3 give /tmp/tal_dor_cap_3.mp4.
std::string TDVideoEncoderSystem::filenameFor(int32_t number) const {
    if (options_.folder.empty()) {
        return "";
    }
    char name[32];
    std::snprintf(name, sizeof name, "tal_dor_cap_%d.mp4", number);
    return options_.folder + "/" + name;
}

void TDVideoEncoderSystem::encodeWithBlock(OutputBlock outputBlock, ParamsBlock paramsBlock) {
    {
        // Under the delivery lock, so no delivery runs while the blocks are replaced.
        std::lock_guard lock(deliveryMutex_);
        outputBlock_ = std::move(outputBlock);
        paramsBlock_ = std::move(paramsBlock);
    }
    std::lock_guard objectLock(objectMutex_);
    // The next frame goes to the header writer first, and any half-gathered access unit and the
    // rate count start over.
    needParams_ = true;
    pendingNALU_.clear();
    std::lock_guard timesLock(timesMutex_);
    firstpts_ = -1.0;
    bitspersecond_ = 0;
}

TDFrameResult TDVideoEncoderSystem::encodeFrame(const PixelBufferRef &pixelBuffer, CMTime pts,
                                                CMTime duration) {
    return encodeOne(pixelBuffer, pts, duration, true);
}

TDFrameResult TDVideoEncoderSystem::encodeFrame(const VideoSampleBuffer &sampleBuffer) {
    // Refused before it can count as the first frame and use up the parameter discovery.
    if (!sampleBuffer.dataIsReady() || !CMTimeIsValid(sampleBuffer.presentationTimeStamp)) {
        return TDFrameResult::Refused;
    }
    return encodeOne(sampleBuffer.imageBuffer, sampleBuffer.presentationTimeStamp,
                     sampleBuffer.duration, false);
}

// With headerRefusalEnds, a frame the header writer refuses is refused as a whole and the header
// writer is dropped; without it, the frame still goes to the capture writer.
TDFrameResult TDVideoEncoderSystem::encodeOne(const PixelBufferRef &pixelBuffer, CMTime pts,
                                              CMTime duration, bool headerRefusalEnds) {
    std::lock_guard objectLock(objectMutex_);
    if (shutDown_ || !writer_) {
        return TDFrameResult::Refused;
    }
    std::shared_ptr<TDVideoAssetEncoder> header;
    if (needParams_) {
        // Cleared before the attempt, so only the first frame after encodeWithBlock ever reaches
        // the header writer, accepted or not.
        needParams_ = false;
        {
            std::lock_guard lock(stateMutex_);
            header = headerWriter_;
        }
        if (!header || header->encodeFrame(pixelBuffer, pts, duration) != TDFrameResult::Accepted) {
            if (headerRefusalEnds) {
                logLine("Error: encodeFrame failed!");
                if (header) {
                    header->cancelWriting();
                }
                std::lock_guard lock(stateMutex_);
                headerWriter_.reset();
                return TDFrameResult::Refused;
            }
            // A sample buffer still goes to the capture file; the header writer stays
            // unfinished until shutdown cancels it.
            header.reset();
        }
    }

    {
        std::lock_guard lock(timesMutex_);
        // Pushed before the capture writer gets the frame, so the time is queued before its access
        // unit can be read back; it is popped again below if the frame is dropped.
        times_.push_back(CMTimeGetSeconds(pts));
    }

    std::function<void()> finishOldFile;
    {
        std::unique_lock lock(stateMutex_);
        // During a swap the size reads 0, so no second swap and no early writer start until
        // swapFiles ends it.
        const uint64_t size = !swapping_ && inputFile_ ? inputFile_->fileSize() : 0;
        lock.unlock();
        // Example: with swapSize 100, a file of size 60 starts the next writer ahead and one of
        // size 101 swaps.
        if (size > options_.swapSize) {
            finishOldFile = swapCaptureFile();
        } else if (size > options_.swapSize / 2 && !nextWriter_) {
            startNextWriter();
        }
    }

    // After a swap this is the new writer, so the frame that triggered the swap is the one that
    // opens the new file.
    const TDFrameResult result = writer_->encodeFrame(pixelBuffer, pts, duration);
    if (finishOldFile) {
        // Only now: the swap ends by opening the new capture file, which its writer has made
        // by now (ahead, or when it took its first frame just above).
        finishOldFile();
    }
    const bool accepted = result == TDFrameResult::Accepted;
    if (!accepted) {
        // A dropped frame brings no access unit, so its time must not stamp the next one.
        std::lock_guard lock(timesMutex_);
        if (!times_.empty()) {
            // Pops the newest time, the one pushed above for this frame.
            times_.pop_back();
        }
    }

    if (header) {
        // Asked only now: the discovery ends by opening the capture file, which the capture
        // writer makes when it takes its first frame, just above.
        {
            std::lock_guard lock(stateMutex_);
            // Records that a completion will release the header writer, so shutdown knows whether
            // it must release it itself.
            headerFinishRequested_ = true;
        }
        header->finishWithCompletionHandler([self = shared_from_this()] {
            if (!self->onParamsCompletion()) {
                logLine("Error: parse params failed!");
            }
            std::lock_guard lock(self->stateMutex_);
            // The release that shutdown's polling loop waits for.
            self->headerWriter_.reset();
        });
    }
    return result;
}

void TDVideoEncoderSystem::startNextWriter() {
    // Example: after file 5 the next is 1, so at most five names are ever in use.
    const int32_t next = currentFile_ < kMaxCaptureFiles ? currentFile_ + 1 : 1;
    nextWriter_ =
        TDVideoAssetEncoder::encoderForPath(filenameFor(next), height_, width_, averageBitRate_);
    if (!startQueue_) {
        startQueue_ = DispatchQueue::createSerial("TDVideoEncoderSystemWriterStartQueue");
    }
    // startWriting runs on its own queue so the frame path does not wait for it; swap and shutdown
    // sync with that queue before using the writer.
    startQueue_->async([writer = nextWriter_] { writer->startWriting(); });
}

// Under the object lock. Returns what finishes the swap, for the caller to run.
std::function<void()> TDVideoEncoderSystem::swapCaptureFile() {
    // old keeps the current writer alive until finishOld finishes it.
    std::shared_ptr<TDVideoAssetEncoder> old = writer_;
    currentFile_ = currentFile_ < kMaxCaptureFiles ? currentFile_ + 1 : 1;
    logLine("Swap to file %d", currentFile_);
    if (nextWriter_) {
        // Its start has ended before the writer takes a frame.
        startQueue_->sync([] {});
        writer_ = std::move(nextWriter_);
    } else {
        writer_ =
            TDVideoAssetEncoder::encoderForPath(makeFilename(), height_, width_, averageBitRate_);
    }

    std::shared_ptr<DispatchQueue> queue;
    {
        std::lock_guard lock(stateMutex_);
        // Set under the state lock; swapFiles clears it and wakes swapDone_, which shutdown waits
        // on.
        swapping_ = true;
        followPath_ = writer_->path();
        if (readSource_) {
            // Cancelled so the source stops reporting on the old file.
            readSource_->cancel();
        }
        queue = readQueue_;
    }
    auto finishOld = [self = shared_from_this(), old] {
        {
            std::lock_guard lock(self->stateMutex_);
            self->readSource_.reset();
        }
        // The old file is read to its end, in swapFiles, only after its writer has finished it.
        old->finishWithCompletionHandler(
            [self, oldPath = old->path()] { self->swapFiles(oldPath); });
    };
    // Behind any handler already queued, so the old file is drained by nobody else.
    return [queue, finishOld = std::move(finishOld)] {
        // Without a read queue (parameters not yet parsed), the old writer is finished on the
        // calling thread.
        if (queue) {
            queue->async(finishOld);
        } else {
            finishOld();
        }
    };
}

bool TDVideoEncoderSystem::onParamsCompletion() {
    std::string headerPath;
    {
        std::lock_guard lock(stateMutex_);
        // The header writer is still set here, because its completion resets it only after this
        // returns.
        headerPath = headerWriter_ ? headerWriter_->path() : "";
    }
    if (!parseParams(headerPath)) {
        return false;
    }
    std::vector<uint8_t> avcC = getConfigData();
    {
        std::lock_guard lock(deliveryMutex_);
        if (paramsBlock_) {
            // Run under the delivery lock, so it cannot overlap shutdown clearing the blocks.
            paramsBlock_(avcC);
        }
    }
    std::lock_guard lock(stateMutex_);
    // Parameters are known, so following may start, and a new serial read queue carries every file
    // event from now on.
    swapping_ = false;
    readQueue_ = DispatchQueue::createSerial("TDVideoEncoderSystemReadQueue");
    startFollowingLocked();
    return true;
}

void TDVideoEncoderSystem::startFollowingLocked() {
    inputFile_ = FileHandle::fileHandleForReadingAtPath(followPath_);
    // With no handle (the capture file not yet made), following stays off until the next swap
    // starts it again.
    if (!inputFile_ || shuttingDown_) {
        return;  // when shutting down, shutdown itself reads what is left
    }
    readSource_ = ReadSource::create(inputFile_->fileDescriptor(), readQueue_);
    if (readSource_) {
        // A weak reference: the source does not keep the encoder alive, and events after its
        // destruction do nothing.
        std::weak_ptr<TDVideoEncoderSystem> weakSelf = weak_from_this();
        readSource_->setEventHandler([weakSelf] {
            if (auto self = weakSelf.lock()) {
                self->onFileUpdate();
            }
        });
        readSource_->resume();
    }
}

bool TDVideoEncoderSystem::parseParams(const std::string &path) {
    std::shared_ptr<FileHandle> file = FileHandle::fileHandleForReadingAtPath(path);
    if (!file) {
        return false;
    }
    const uint64_t size = file->fileSize();
    if (size > static_cast<uint64_t>(INT32_MAX)) {
        return false;  // a one-frame movie is never this large
    }
    auto root = TDMP4Atom::atomAt(0, static_cast<int32_t>(size), TDMP4Atom::kFileType, file);
    auto moov = root->childOfType(kTypeMoov, 0);
    if (!moov) {
        return false;
    }
    std::shared_ptr<TDMP4Atom> trak;
    // Children are walked from the start, and the first trak whose tkhd flags have bit 0 set, the
    // track-enabled flag, is taken.
    moov->setChildOffset(0);
    while (auto child = moov->nextChild()) {
        if (child->type() != kTypeTrak) {
            continue;
        }
        auto tkhd = child->childOfType(kTypeTkhd, 0);
        if (!tkhd) {
            continue;
        }
        const std::vector<uint8_t> versionAndFlags = tkhd->readAt(0, 4);
        if (versionAndFlags.size() == 4 && (versionAndFlags[3] & 1)) {
            trak = child;
            break;
        }
    }
    if (!trak) {
        return false;
    }
    auto mdia = trak->childOfType(kTypeMdia, 0);
    auto minf = mdia ? mdia->childOfType(kTypeMinf, 0) : nullptr;
    auto stbl = minf ? minf->childOfType(kTypeStbl, 0) : nullptr;
    auto stsd = stbl ? stbl->childOfType(kTypeStsd, 0) : nullptr;
    auto avc1 = stsd ? stsd->childOfType(kTypeAvc1, 8) : nullptr;
    auto avcC = avc1 ? avc1->childOfType(kTypeAvcC, 78) : nullptr;
    if (!avcC) {
        return false;
    }
    std::vector<uint8_t> payload = avcC->readAt(0, static_cast<int32_t>(avcC->length()));
    if (payload.empty()) {
        return false;
    }
    // Byte 4 (the length size) must be there for the follower to cut anything.
    if (payload.size() < 5) {
        return false;
    }
    // The low two bits of avcC byte 4 are the NAL length size minus one: 0xFF gives 4.
    lengthSize_ = (payload[4] & 3) + 1;
    {
        std::lock_guard lock(stateMutex_);
        avcC_ = std::move(payload);
        avcCHeader_.Parse(avcC_.data(), avcC_.size());
    }
    pocState_.SetUp(avcCHeader_);
    return true;
}

std::vector<uint8_t> TDVideoEncoderSystem::getConfigData() const {
    std::lock_guard lock(stateMutex_);
    return avcC_;
}

void TDVideoEncoderSystem::shutdown() {
    // The object lock is held for the whole shutdown, which keeps encodeOne out, and shutDown_
    // makes a second call return at once.
    std::lock_guard objectLock(objectMutex_);
    if (shutDown_) {
        return;
    }
    shutDown_ = true;

    std::shared_ptr<TDVideoAssetEncoder> header;
    {
        std::lock_guard lock(stateMutex_);
        shuttingDown_ = true;
        readSource_.reset();
        header = headerWriter_;
        if (header && !headerFinishRequested_) {
            // Its finish was never asked for, so no completion would release it.
            headerWriter_.reset();
        }
    }
    if (header) {
        header->cancelWriting();
        header.reset();
        // Polls every 100 ms until the header writer's completion has released it, since that
        // completion may still be parsing parameters.
        for (;;) {
            {
                std::lock_guard lock(stateMutex_);
                if (!headerWriter_) {
                    break;
                }
            }
            std::this_thread::sleep_for(kHeaderWriterPoll);
        }
    }

    // The follower's file and state belong to one thread at a time: wait for a swap to hand
    // them over and for the read queue to finish what it was doing.
    std::shared_ptr<DispatchQueue> queue;
    bool following = false;
    {
        std::unique_lock lock(stateMutex_);
        swapDone_.wait(lock, [&] { return !swapping_; });
        readSource_.reset();
        queue = readQueue_;
        following = inputFile_ != nullptr;
    }
    if (queue) {
        // An empty sync waits for any read event already running on the read queue.
        queue->sync([] {});
    }

    if (nextWriter_) {
        // The pending startWriting ends before the writer is cancelled and its file removed.
        startQueue_->sync([] {});
        nextWriter_->cancelWriting();
        ::unlink(nextWriter_->path().c_str());
        nextWriter_.reset();
    }

    if (writer_) {
        // What the encoder still holds and the last access unit go out before this returns:
        // a recording keeps its last frames. The file is of no use afterwards.
        std::promise<void> finished;
        std::future<void> done = finished.get_future();
        // The completion uses this and the local promise by reference; done.wait() below keeps
        // both alive until it has run.
        writer_->finishWithCompletionHandler([this, following, &finished] {
            if (following) {
                deliverRestOfFile();
                // The last access unit has no following picture to close it, so it is sent here.
                if (!pendingNALU_.empty()) {
                    onEncodedFrame();
                    pendingNALU_.clear();
                }
            }
            finished.set_value();
        });
        done.wait();
        if (following) {
            std::lock_guard lock(stateMutex_);
            if (inputFile_) {
                inputFile_->closeFile();
                inputFile_.reset();
            }
        }
        ::unlink(writer_->path().c_str());
        writer_.reset();
    }
    if (!options_.folder.empty()) {
        ::unlink((options_.folder + "/tal_dor_parser.mp4").c_str());
    }

    std::lock_guard lock(deliveryMutex_);
    // Cleared last, after every access unit has gone out; no block runs after shutdown returns.
    outputBlock_ = nullptr;
    paramsBlock_ = nullptr;
}

// ---- Reading side ----

uint64_t TDVideoEncoderSystem::scanBoxes(uint64_t available) {
    // Runs while at least 9 bytes remain, a full header plus one, and stops once mdat is found,
    // with the file at its first payload byte.
    while (available >= 9 && !foundMDAT_) {
        if (bytesToNextAtom_ == 0) {
            uint8_t header[8];
            if (inputFile_->readDataOfLength(header, 8) < 8) {
                break;
            }
            if (readBE32(header + 4) == kTypeMdat) {
                foundMDAT_ = true;
                // posMDAT_ is the box's start, where its size field sits, which deliverRestOfFile
                // reads back.
                posMDAT_ = inputFile_->offsetInFile() - 8;
            } else {
                // A size below its own header (0: to the end, 1: 64-bit) is not used in front
                // of this media data; taking it as empty keeps the scan moving.
                const uint32_t size = readBE32(header);
                // Example: a 32-byte box leaves 24 bytes to skip, possibly across several events.
                bytesToNextAtom_ =
                    size > 8 ? static_cast<int32_t>(std::min<uint32_t>(size - 8, INT32_MAX)) : 0;
            }
            available -= 8;
        }
        if (bytesToNextAtom_ > 0) {
            // Skips only what is on disk, and the rest carries over in bytesToNextAtom_.
            const uint64_t skip = std::min(available, static_cast<uint64_t>(bytesToNextAtom_));
            inputFile_->seekToFileOffset(inputFile_->offsetInFile() + skip);
            bytesToNextAtom_ -= static_cast<int32_t>(skip);
            available -= skip;
        }
    }
    // Once mdat is found, what remains is payload after its header.
    return available;
}

void TDVideoEncoderSystem::onFileUpdate() {
    if (!inputFile_) {
        return;
    }
    const uint64_t size = inputFile_->fileSize();
    const uint64_t position = inputFile_->offsetInFile();
    // Bytes written but not yet consumed; 0 when the handle is at or past the end.
    uint64_t available = size > position ? size - position : 0;
    available = scanBoxes(available);
    if (foundMDAT_) {
        readAndDeliver(static_cast<uint32_t>(available));
    }
}

void TDVideoEncoderSystem::readAndDeliver(uint32_t count) {
    const uint32_t lengthSize = static_cast<uint32_t>(lengthSize_);
    // Example with 4-byte lengths: 10 bytes holding 00 00 00 05 and five payload bytes deliver one
    // unit and leave 1 byte, which waits for the next event because the loop needs more than a
    // length field.
    while (count > lengthSize) {
        const uint64_t lengthAt = inputFile_->offsetInFile();
        uint8_t field[4] = {0};
        if (inputFile_->readDataOfLength(field, lengthSize) < lengthSize) {
            // Every short read rewinds to the length field, so the file position stays on a unit
            // boundary.
            inputFile_->seekToFileOffset(lengthAt);
            return;
        }
        uint32_t length = 0;
        for (uint32_t i = 0; i < lengthSize; ++i) {
            length = (length << 8) | field[i];
        }
        count -= lengthSize;
        if (length > count) {
            // Not all here yet: read again from the length field at a later event.
            inputFile_->seekToFileOffset(lengthAt);
            return;
        }
        std::vector<uint8_t> nalu(length);
        if (inputFile_->readDataOfLength(nalu.data(), length) < length) {
            inputFile_->seekToFileOffset(lengthAt);
            return;
        }
        count -= length;
        if (!nalu.empty()) {
            onNALU(std::move(nalu));
        }
    }
}

void TDVideoEncoderSystem::onNALU(std::vector<uint8_t> nalu) {
    // In the H.264 header byte, the low five bits are the type and the two bits above them
    // nal_ref_idc.
    const int32_t type = nalu[0] & 0x1F;
    const int32_t idc = nalu[0] & 0x60;
    // Only a previous unit of type below 6 can end a picture, so SEIs and parameter sets join the
    // picture that follows them.
    if (!pendingNALU_.empty() && prev_nal_type_ < 6) {
        // A change between zero and nonzero nal_ref_idc starts a new picture, as does an IDR slice
        // after a non-IDR unit or a slice whose first_mb_in_slice is 0.
        bool close = (idc == 0) != (prev_nal_idc_ == 0);
        if (!close && type == 5 && prev_nal_type_ != 5) {
            close = true;
        }
        if (!close && type >= 1 && type <= 5) {
            TDNALUnit unit(nalu.data(), static_cast<int32_t>(nalu.size()));
            unit.ReadByte();                         // the header byte
            close = unit.ReadUnsignedGolomb() == 0;  // first_mb_in_slice: a new picture
        }
        if (close) {
            onEncodedFrame();
            pendingNALU_.clear();
        }
    }
    prev_nal_type_ = type;
    prev_nal_idc_ = idc;
    if (pendingNALU_.empty()) {
        pendingNALU_.reserve(2);
    }
    pendingNALU_.push_back(std::move(nalu));
}

void TDVideoEncoderSystem::onEncodedFrame() {
    double time = 0;
    {
        std::lock_guard lock(timesMutex_);
        if (times_.empty()) {
            logLine("no pts for buffer");
        } else {
            // Times are taken in order, so the nth access unit gets the nth accepted frame's time;
            // with none left it goes out at 0.
            time = times_.front();
            times_.pop_front();
        }
        if (firstpts_ < 0) {
            firstpts_ = time;
        }
        // Only access units within one second of the first add to the rate: with firstpts_ 10.0,
        // one at 10.5 counts and one at 11.0 does not.
        if (time - firstpts_ < 1.0) {
            size_t bytes = 0;
            for (const auto &unit : pendingNALU_) {
                bytes += unit.size();
            }
            bitspersecond_ += static_cast<int32_t>(8 * bytes);
        }
    }
    std::lock_guard lock(deliveryMutex_);
    if (outputBlock_) {
        // The units are passed by reference, and the caller clears pendingNALU_ after this
        // returns.
        outputBlock_(pendingNALU_, time);
    }
}

void TDVideoEncoderSystem::deliverRestOfFile() {
    if (!inputFile_) {
        return;
    }
    const uint64_t size = inputFile_->fileSize();
    uint64_t position = inputFile_->offsetInFile();
    if (!foundMDAT_) {
        scanBoxes(size > position ? size - position : 0);
        if (!foundMDAT_) {
            return;
        }
        position = inputFile_->offsetInFile();
    }
    // Peeks at the mdat size field, then goes back to where reading stopped.
    inputFile_->seekToFileOffset(posMDAT_);
    uint8_t field[4] = {0};
    const size_t got = inputFile_->readDataOfLength(field, 4);
    inputFile_->seekToFileOffset(position);
    const uint32_t mdatSize = got == 4 ? readBE32(field) : 0;
    // A finished file gives the media data's size. One whose writer gave up has none, and
    // then everything after the header is media data.
    const uint64_t end = mdatSize >= 8 ? posMDAT_ + mdatSize : size;
    // Example: an mdat at 40 of size 1000 ends at 1040, so from position 600 there are 440 bytes
    // left to read.
    readAndDeliver(end > position ? static_cast<uint32_t>(end - position) : 0);
}

void TDVideoEncoderSystem::swapFiles(const std::string &oldPath) {
    deliverRestOfFile();
    std::unique_ptr<FileHandle> oldFile;
    {
        std::lock_guard lock(stateMutex_);
        // Moved out under the state lock, so shutdown sees either the old file or none.
        oldFile = std::move(inputFile_);
    }
    if (oldFile) {
        oldFile->closeFile();
    }
    // Scan state is reset so the new file is walked from its first box.
    foundMDAT_ = false;
    bytesToNextAtom_ = 0;
    ::unlink(oldPath.c_str());

    std::lock_guard lock(stateMutex_);
    // followPath_ already names the new writer's file, set when the swap began.
    startFollowingLocked();
    swapping_ = false;
    swapDone_.notify_all();
}

int32_t TDVideoEncoderSystem::bitspersecond() const {
    std::lock_guard lock(timesMutex_);
    return bitspersecond_;
}

int32_t TDVideoEncoderSystem::currentFile() const {
    std::lock_guard lock(objectMutex_);
    return currentFile_;
}

// Follows the given file directly without parsing parameters, using the length size as given.
void TDVideoEncoderSystem::followFileForTesting(const std::string &path, int32_t lengthSize) {
    std::lock_guard lock(stateMutex_);
    lengthSize_ = lengthSize;
    inputFile_ = FileHandle::fileHandleForReadingAtPath(path);
}
