/*
 * Tests a box walker for MP4 and QuickTime files. Box bytes are built by hand with big-endian
 * helpers, written to files in a temp folder, and walked through TDMP4Atom's nextChild,
 * childOfType, setChildOffset, setLength and readAt, checking which children each header form and
 * each malformed size yields. findAvcC follows the encoder's path: from the root to moov, to the
 * first trak whose tkhd carries the enabled flag, then down mdia, minf, stbl and stsd to avc1 and
 * its avcC record. Movies written by libavformat are checked against the parameter sets the
 * encoder made. The last test truncates and corrupts such a movie one byte at a time and walks
 * every container box to show the walk still ends.
 */
#include "recorder/TDMP4Atom.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "H264Fixture.h"
#include "recorder/POCState.h"
#include "recorder/TDUnitParser.h"
#include "recorder/avcCHeader.h"
#include "tests/support/TempFolder.h"

using h264fixture::Bytes;

namespace {

// Packs four characters big-endian, first character in the high byte, so the result compares
// directly with type(); fourcc("moov") is 0x6D6F6F76.
constexpr uint32_t fourcc(const char *s) {
    return (uint32_t{static_cast<uint8_t>(s[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
}

// Appends the low `bytes` bytes of value, most significant first; putBE(out, 0x0102, 4) appends 00
// 00 01 02, and any higher bytes are dropped.
void putBE(Bytes &out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Copies the characters without a terminating zero, so text("hello") is five bytes.
Bytes text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// Joins the parts in the order given.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A box header in any form: `size32` as it stands, then the type, then the 64-bit size when
// given, then the extended type of a 'uuid'.
Bytes header(uint32_t size32, const char *type, std::optional<uint64_t> size64 = {}) {
    Bytes out;
    putBE(out, size32, 4);
    putBE(out, fourcc(type), 4);
    if (size64) {
        putBE(out, *size64, 8);
    }
    // A 'uuid' header always gets these 16 extended-type bytes, so a caller passing size32 by hand
    // must count them, as in 8 + 16 + 5 for a five-byte payload.
    if (fourcc(type) == fourcc("uuid")) {
        for (int i = 0; i < 16; ++i) {
            out.push_back(static_cast<uint8_t>(0xA0 + i));
        }
    }
    return out;
}

// The size covers the 8-byte header, 16 more for a 'uuid', and the payload; box("abcd",
// text("hello")) declares 13.
Bytes box(const char *type, const Bytes &payload) {
    const uint32_t extra = fourcc(type) == fourcc("uuid") ? 16 : 0;
    return cat({header(static_cast<uint32_t>(8 + extra + payload.size()), type), payload});
}

// The 4 bytes hold the version in the high byte and the flags in the low three, so payload byte 3
// is the low flags byte that findAvcC tests.
Bytes fullBox(const char *type, uint32_t versionAndFlags, const Bytes &rest) {
    Bytes payload;
    putBE(payload, versionAndFlags, 4);
    return box(type, cat({payload, rest}));
}

// One child as the walk yields it: its type and its whole payload, header left out. The defaulted
// == lets EXPECT_EQ compare whole vectors of them.
struct Child {
    uint32_t type;
    Bytes payload;
    bool operator==(const Child &) const = default;
};

// Lets gtest print a failing Child as its four-character type and payload size instead of raw
// bytes.
void PrintTo(const Child &c, std::ostream *os) {
    *os << "{"
        << std::string{char(c.type >> 24), char(c.type >> 16), char(c.type >> 8), char(c.type)}
        << ", " << c.payload.size() << " bytes}";
}

// Drains the parent's cursor, reading each child's payload from offset 0 in full. It gives up
// after 1001 children, so a walker that never advances fails the test instead of hanging it. The
// cursor is left at the end.
std::vector<Child> children(TDMP4Atom &parent) {
    std::vector<Child> out;
    while (auto child = parent.nextChild()) {
        out.push_back({child->type(), child->readAt(0, static_cast<int32_t>(child->length()))});
        if (out.size() > 1000) {
            ADD_FAILURE() << "the walk does not end";
            break;
        }
    }
    return out;
}

// The encoder's walk from a file's root to the payload of its avcC record.
std::optional<Bytes> findAvcC(const std::string &path) {
    // Every missing step on the way returns nullopt rather than failing the test, so damaged files
    // can be walked with it too.
    std::shared_ptr<FileHandle> file = FileHandle::fileHandleForReadingAtPath(path);
    if (file == nullptr) {
        return std::nullopt;
    }
    auto root =
        TDMP4Atom::atomAt(0, static_cast<int32_t>(file->fileSize()), TDMP4Atom::kFileType, file);
    auto moov = root->childOfType(fourcc("moov"), 0);
    if (moov == nullptr) {
        return std::nullopt;
    }
    std::shared_ptr<TDMP4Atom> trak;
    // Tracks without a tkhd are skipped. Bit 0 of the low flags byte marks the track enabled, and
    // the first enabled track wins.
    while (auto child = moov->nextChild()) {
        if (child->type() != fourcc("trak")) {
            continue;
        }
        auto tkhd = child->childOfType(fourcc("tkhd"), 0);
        if (tkhd == nullptr) {
            continue;
        }
        const Bytes flags = tkhd->readAt(0, 4);
        if (flags.size() == 4 && (flags[3] & 1) != 0) {
            trak = child;
            break;
        }
    }
    std::shared_ptr<TDMP4Atom> atom = trak;
    // Descends one level per type, stopping with nullopt as soon as a level is missing.
    for (const char *type : {"mdia", "minf", "stbl", "stsd"}) {
        if (atom == nullptr) {
            return std::nullopt;
        }
        atom = atom->childOfType(fourcc(type), 0);
    }
    // avc1 is searched from 8 bytes into stsd, past its version, flags and entry count. avcC is
    // searched from 78 bytes into avc1, past the sample entry's fixed fields.
    auto avc1 = atom == nullptr ? nullptr : atom->childOfType(fourcc("avc1"), 8);
    auto avcC = avc1 == nullptr ? nullptr : avc1->childOfType(fourcc("avcC"), 78);
    if (avcC == nullptr) {
        return std::nullopt;
    }
    Bytes record = avcC->readAt(0, static_cast<int32_t>(avcC->length()));
    // An avcC with no readable payload counts as not found.
    if (record.empty()) {
        return std::nullopt;
    }
    return record;
}

class TDMP4AtomTest : public ::testing::Test {
protected:
    void SetUp() override { EXPECT_FALSE(folder_.path().empty()) << "mkdtemp failed"; }

    // The root box of a file holding `bytes`; `declaredSize` overrides the root's length.
    std::shared_ptr<TDMP4Atom> rootOf(const Bytes &bytes,
                                      std::optional<int32_t> declaredSize = std::nullopt) {
        // The counter gives each call its own file, so roots made earlier in the same test keep
        // their own files.
        const std::string path = folder_.path("file" + std::to_string(files_++) + ".mp4");
        h264fixture::writeFile(path, bytes);
        std::shared_ptr<FileHandle> file = FileHandle::fileHandleForReadingAtPath(path);
        EXPECT_NE(file, nullptr);
        // A declared size unlike the file's size lets a test make the root claim more, or less,
        // than the file holds.
        return TDMP4Atom::atomAt(0, declaredSize.value_or(static_cast<int32_t>(bytes.size())),
                                 TDMP4Atom::kFileType, file);
    }

    testing_support::TempFolder folder_;
    int files_ = 0;
};

struct WalkCase {
    const char *name;
    Bytes file;
    std::vector<Child> expected;
};

// Every header form, and every kind of malformed box, which ends the walk.
TEST_F(TDMP4AtomTest, WalksEveryHeaderFormAndStopsAtMalformedBoxes) {
    const Bytes hello = text("hello");
    const Bytes tail = box("tail", text("t"));
    // Each case lists the expected children in order. A malformed box ends the walk: children
    // before it are kept, and later ones, like the second tail after "shrt", are never reached. In
    // "size past the parent's end", 13 bytes remain after tail but the header claims 100.
    const std::vector<WalkCase> cases = {
        {"32-bit size",
         cat({box("abcd", hello), tail}),
         {{fourcc("abcd"), hello}, {fourcc("tail"), text("t")}}},
        {"size 0 takes the rest of the parent",
         cat({tail, header(0, "last"), hello}),
         {{fourcc("tail"), text("t")}, {fourcc("last"), hello}}},
        {"64-bit size has a 16-byte header",
         cat({header(1, "larg", 16 + 5), hello, tail}),
         {{fourcc("larg"), hello}, {fourcc("tail"), text("t")}}},
        {"uuid has a 24-byte header",
         cat({header(8 + 16 + 5, "uuid"), hello, tail}),
         {{fourcc("uuid"), hello}, {fourcc("tail"), text("t")}}},
        {"uuid with a 64-bit size has a 32-byte header",
         cat({header(1, "uuid", 32 + 5), hello, tail}),
         {{fourcc("uuid"), hello}, {fourcc("tail"), text("t")}}},
        {"uuid with size 0 takes the rest",
         cat({tail, header(0, "uuid"), hello}),
         {{fourcc("tail"), text("t")}, {fourcc("uuid"), hello}}},
        {"empty payload",
         cat({box("empt", {}), tail}),
         {{fourcc("empt"), {}}, {fourcc("tail"), text("t")}}},
        {"payload under 8 bytes has no children", text("1234567"), {}},
        {"size past the parent's end",
         cat({tail, header(100, "long"), hello}),
         {{fourcc("tail"), text("t")}}},
        {"size smaller than its header",
         cat({tail, header(4, "shrt"), hello, tail}),
         {{fourcc("tail"), text("t")}}},
        {"size 7", cat({header(7, "shrt"), hello, tail}), {}},
        {"64-bit size 0", cat({tail, header(1, "zero", 0), tail}), {{fourcc("tail"), text("t")}}},
        {"64-bit size below its 16-byte header", cat({header(1, "shrt", 15), tail}), {}},
        {"negative 64-bit size", cat({header(1, "negv", 0x8000000000000000u), tail}), {}},
        {"64-bit size past the parent's end",
         cat({header(1, "long", 0x7FFFFFFFFFFFFFFFu), tail}),
         {}},
        {"uuid smaller than its 24-byte header", cat({header(20, "uuid"), tail}), {}},
        {"uuid with size 0 and no room for its header",
         cat({tail, Bytes{0, 0, 0, 0, 'u', 'u', 'i', 'd'}, Bytes(8, 0)}),
         {{fourcc("tail"), text("t")}}},
        {"64-bit size cut by the end of the file",
         cat({tail, Bytes{0, 0, 0, 1, 'l', 'a', 'r', 'g', 0, 0}}),
         {{fourcc("tail"), text("t")}}},
    };
    // Each case is walked twice: once in full, then, after the cursor is reset, as a search for an
    // absent type that must come back empty instead of looping.
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto root = rootOf(c.file);
        EXPECT_EQ(children(*root), c.expected);
        // A type that is not there: the search must end too.
        root->setChildOffset(0);
        EXPECT_EQ(root->childOfType(fourcc("none"), 0), nullptr);
    }
}

TEST_F(TDMP4AtomTest, HeaderCutByTheEndOfTheFileEndsTheWalk) {
    // The root claims more than the file holds: the next header comes back short.
    const Bytes file = cat({box("good", text("g")), Bytes{0, 0, 0, 9, 'c'}});
    // "good" takes 9 of the 14 bytes, leaving a 5-byte header fragment; the 64 extra declared
    // bytes let the walker try to read a full header there.
    auto root = rootOf(file, static_cast<int32_t>(file.size() + 64));
    EXPECT_EQ(children(*root), (std::vector<Child>{{fourcc("good"), text("g")}}));
}

TEST_F(TDMP4AtomTest, FailedChildLeavesTheCursorWhereItWas) {
    // The second box only fits once the parent is widened.
    const Bytes file = cat({box("frst", text("1")), box("scnd", text("22"))});
    // One byte short, the root has room for frst (9 bytes) but not for the 10-byte scnd.
    auto root = rootOf(file, static_cast<int32_t>(file.size() - 1));
    ASSERT_NE(root->nextChild(), nullptr);
    EXPECT_EQ(root->nextChild(), nullptr);
    EXPECT_EQ(root->nextChild(), nullptr);
    // Widening the root makes scnd fit; getting it next shows the two failed calls did not move
    // the cursor past it.
    root->setLength(static_cast<int64_t>(file.size()));
    auto second = root->nextChild();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->type(), fourcc("scnd"));
}

TEST_F(TDMP4AtomTest, NegativeCursorHasNoChild) {
    auto root = rootOf(cat({box("frst", text("1")), box("scnd", text("2"))}));
    // A cursor before the payload's start, and a search starting at INT64_MIN, must both yield
    // nothing rather than read outside the box.
    root->setChildOffset(-8);
    EXPECT_EQ(root->nextChild(), nullptr);
    EXPECT_EQ(root->childOfType(fourcc("scnd"), INT64_MIN), nullptr);
}

TEST_F(TDMP4AtomTest, ChildOfTypeStartsAtTheOffsetAndLeavesTheCursorBehindTheFind) {
    auto root = rootOf(cat({box("aaaa", {}), box("bbbb", text("b")), box("cccc", text("c"))}));
    // aaaa is an empty 8-byte box, so a search from 0 steps over it and stops on bbbb, leaving the
    // cursor just behind bbbb.
    auto b = root->childOfType(fourcc("bbbb"), 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->readAt(0, static_cast<int32_t>(b->length())), text("b"));
    auto next = root->nextChild();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->type(), fourcc("cccc"));
    // Not found: the cursor stays at the end.
    EXPECT_EQ(root->childOfType(fourcc("zzzz"), 0), nullptr);
    EXPECT_EQ(root->nextChild(), nullptr);
    // Starting behind a box skips it.
    EXPECT_EQ(root->childOfType(fourcc("aaaa"), 8), nullptr);
}

TEST_F(TDMP4AtomTest, StsdStartOffsetSkipsTheSampleDescriptionHeader) {
    // Version and flags, then an entry count of 1: read as a header from offset 0 they make a
    // size-0 box of type 0x00000001 that swallows the avc1 entry.
    const Bytes avc1 = box("avc1", Bytes(10, 0x11));
    auto stsd = rootOf(fullBox("stsd", 0, cat({Bytes{0, 0, 0, 1}, avc1})))->nextChild();
    ASSERT_NE(stsd, nullptr);
    EXPECT_EQ(stsd->childOfType(fourcc("avc1"), 0), nullptr);
    auto found = stsd->childOfType(fourcc("avc1"), 8);
    ASSERT_NE(found, nullptr);
    // The length is the payload alone: 18 bytes in the box less its 8-byte header.
    EXPECT_EQ(found->length(), 10);
}

TEST_F(TDMP4AtomTest, ReadAtIsRelativeToThePayloadAndStopsAtTheEndOfTheFile) {
    auto child = rootOf(box("data", text("0123456789")))->nextChild();
    ASSERT_NE(child, nullptr);
    // Offsets count from the payload's first byte, not from the box header.
    EXPECT_EQ(child->readAt(3, 4), text("3456"));
    // Only the 2 bytes left before the end are returned; an offset past the end, a negative length
    // or a negative offset give nothing.
    EXPECT_EQ(child->readAt(8, 100), text("89"));
    EXPECT_EQ(child->readAt(20, 4), Bytes{});
    EXPECT_EQ(child->readAt(0, -1), Bytes{});
    EXPECT_EQ(child->readAt(-100, 4), Bytes{});
}

TEST_F(TDMP4AtomTest, FindsTheAvcCOfTheFirstEnabledTrack) {
    const Bytes avcC = text("the record");
    // The 78 filler bytes in avc1 line up with the offset findAvcC searches avcC from.
    auto trak = [&](uint32_t tkhdFlags, const Bytes &record) {
        const Bytes avc1 = box("avc1", cat({Bytes(78, 0x22), box("avcC", record)}));
        const Bytes stsd = fullBox("stsd", 0, cat({Bytes{0, 0, 0, 1}, avc1}));
        return box("trak", cat({fullBox("tkhd", tkhdFlags, Bytes(80, 0)),
                                box("mdia", box("minf", box("stbl", stsd)))}));
    };
    // The moov holds a trak with no tkhd, a trak with flags 2 (bit 0 clear, so disabled) and an
    // enabled trak with flags 3; only the last one's record may be found.
    const Bytes moov = box("moov", cat({box("mvhd", Bytes(100, 0)), box("trak", box("edts", {})),
                                        trak(0x000002, text("disabled")), trak(0x000003, avcC)}));
    const std::string path = folder_.path("crafted.mov");
    h264fixture::writeFile(path, cat({box("ftyp", text("qt  ")), moov, box("mdat", Bytes(50, 1))}));
    EXPECT_EQ(findAvcC(path), avcC);
    // Behind a size-0 mdat the moov is part of the mdat.
    h264fixture::writeFile(path, cat({box("ftyp", text("qt  ")), header(0, "mdat"), moov}));
    // A size-0 mdat runs to the end of the file, so the moov lies inside it and the root has no
    // moov child.
    EXPECT_EQ(findAvcC(path), std::nullopt);
}

// Real movies from libavformat's muxers over libx264 output.
class TDMP4AtomRealMovieTest : public TDMP4AtomTest,
                               public ::testing::WithParamInterface<const char *> {};

TEST_P(TDMP4AtomRealMovieTest, FindsTheParameterSetsThatTheEncoderMade) {
    const std::string path = folder_.path(std::string("movie.") + GetParam());
    const auto sets = h264fixture::writeMovie(path, GetParam(), 5);
    ASSERT_FALSE(sets.sps.empty());

    const auto record = findAvcC(path);
    ASSERT_TRUE(record.has_value());
    avcCHeader header(record->data(), record->size());
    // libx264 output muxed this way is expected to use 4-byte NAL length fields, and the record's
    // SPS and PPS must match the encoder's byte for byte.
    EXPECT_EQ(header.m_lengthSize, 4);
    ASSERT_GT(header.m_spsUnit.Length(), 0);
    ASSERT_GT(header.m_ppsUnit.Length(), 0);
    EXPECT_EQ(Bytes(header.m_spsUnit.Start(), header.m_spsUnit.Start() + header.m_spsUnit.Length()),
              sets.sps);
    EXPECT_EQ(Bytes(header.m_ppsUnit.Start(), header.m_ppsUnit.Start() + header.m_ppsUnit.Length()),
              sets.pps);

    auto parser = TDUnitParser::initWithParams(*record);
    // The dimensions come from the record's SPS as the parser reads it.
    EXPECT_EQ(parser->width(), 176);
    EXPECT_EQ(parser->height(), 144);
    EXPECT_EQ(parser->sps(), sets.sps);
    EXPECT_EQ(parser->pps(), sets.pps);
}

INSTANTIATE_TEST_SUITE_P(Muxers, TDMP4AtomRealMovieTest, ::testing::Values("mp4", "mov"));

// Walks every box that may hold boxes, and parses what the encoder's walk finds.
void walkEverything(const std::string &path) {
    if (auto record = findAvcC(path)) {
        auto parser = TDUnitParser::initWithParams(*record);
        avcCHeader header(record->data(), record->size());
        POCState poc;
        poc.SetUp(header);
    }
    std::shared_ptr<FileHandle> file = FileHandle::fileHandleForReadingAtPath(path);
    ASSERT_NE(file, nullptr);
    std::vector<std::shared_ptr<TDMP4Atom>> pending{
        TDMP4Atom::atomAt(0, static_cast<int32_t>(file->fileSize()), TDMP4Atom::kFileType, file)};
    const std::vector<uint32_t> containers = {fourcc("moov"), fourcc("trak"), fourcc("mdia"),
                                              fourcc("minf"), fourcc("stbl"), fourcc("edts"),
                                              fourcc("dinf"), fourcc("udta"), TDMP4Atom::kFileType};
    while (!pending.empty()) {
        auto atom = pending.back();
        pending.pop_back();
        while (auto child = atom->nextChild()) {
            if (std::find(containers.begin(), containers.end(), child->type()) !=
                containers.end()) {
                pending.push_back(child);
            }
        }
    }
}

TEST_F(TDMP4AtomTest, TruncatedAndCorruptedMoviesEndTheWalk) {
    const std::string original = folder_.path("original.mp4");
    // A small three-frame 64x48 movie keeps the byte-by-byte loops below short.
    ASSERT_FALSE(h264fixture::writeMovie(original, "mp4", 3, {64, 48}).sps.empty());
    const Bytes bytes = h264fixture::readFile(original);
    ASSERT_GT(bytes.size(), 100u);

    const std::string damaged = folder_.path("damaged.mp4");
    h264fixture::writeFile(damaged, bytes);
    // Lengths run from one byte short of the full file down to 0, and each shorter file is walked.
    for (size_t length = bytes.size(); length-- > 0;) {
        ASSERT_EQ(truncate(damaged.c_str(), static_cast<off_t>(length)), 0);
        walkEverything(damaged);
    }

    // The file is restored first, since the truncations left it empty.
    h264fixture::writeFile(damaged, bytes);
    // The file is opened without O_TRUNC, so each pwrite changes one byte in place.
    int fd = open(damaged.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (size_t at = 0; at < bytes.size(); ++at) {
        for (uint8_t value : {0x00, 0x01, 0x07, 0x80, 0xFF}) {
            ASSERT_EQ(pwrite(fd, &value, 1, static_cast<off_t>(at)), 1);
            walkEverything(damaged);
        }
        // The original byte goes back before the next position, so at most one byte differs from
        // the movie at any time.
        ASSERT_EQ(pwrite(fd, &bytes[at], 1, static_cast<off_t>(at)), 1);
    }
    close(fd);
}

}  // namespace
