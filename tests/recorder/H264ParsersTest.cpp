/*
 * Unit tests for the recorder's H.264 readers: the bit reader TDNALUnit, SkipScalingList,
 * SeqParamSet, the avcC splitter avcCHeader, POCState, TDUnitParser and ReadSpsColours. Hand-made
 * units come from BitWriter, escape and nal, which write the syntax field by field; real ones come
 * from libx264 through h264fixture. Each test runs a table of rows under SCOPED_TRACE, so a
 * failure names its row. The robustness tests cut, damage and randomise real records, each in an
 * allocation of its exact size. Through readAll they check what every reader makes of each record
 * and that the header's units stay inside the bytes.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "H264Fixture.h"
#include "recorder/POCState.h"
#include "recorder/SeqParamSet.h"
#include "recorder/TDNALUnit.h"
#include "recorder/TDUnitParser.h"
#include "recorder/avcCHeader.h"
#include "tests/support/TestSupport.h"

using h264fixture::Bytes;

namespace {

// Writes H.264 syntax elements, most significant bit first.
class BitWriter {
public:
    // Writes the low count bits of value, top bit first; a count of 0 writes nothing.
    BitWriter &bits(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            put(static_cast<int>((value >> i) & 1));
        }
        return *this;
    }
    // Exp-Golomb: length zeros, then value+1 in length+1 bits, where length is the index of the
    // code's top bit. Example: 3 gives code 4 (100), length 2, so the bits are 00100.
    BitWriter &ue(uint64_t value) {
        const uint64_t code = value + 1;
        int length = 0;
        while ((code >> (length + 1)) != 0) {
            ++length;
        }
        bits(0, length);
        return bits(code, length + 1);
    }
    // Signed mapping: a positive v goes to 2v-1, and zero or a negative v goes to -2v; so 1 gives
    // 1, -1 gives 2 and 2 gives 3.
    BitWriter &se(int64_t value) {
        return ue(value > 0 ? static_cast<uint64_t>(2 * value - 1)
                            : static_cast<uint64_t>(-2 * value));
    }
    // rbsp_trailing_bits.
    BitWriter &trailing() {
        // Writes a 1 stop bit, then zeros up to the byte boundary; when already aligned this adds
        // one whole byte, 0x80.
        put(1);
        while (used_ != 0) {
            put(0);
        }
        return *this;
    }
    // The bits so far, the last byte padded with zeros.
    Bytes bytes() const {
        Bytes out = bytes_;
        if (used_ != 0) {
            // Moves the partial byte's bits to the top, so three bits 101 become 0xA0.
            out.push_back(static_cast<uint8_t>(current_ << (8 - used_)));
        }
        return out;
    }

private:
    // Bits enter current_ from the right; a full byte moves to bytes_ and the count restarts.
    void put(int bit) {
        current_ = static_cast<uint8_t>((current_ << 1) | bit);
        if (++used_ == 8) {
            bytes_.push_back(current_);
            current_ = 0;
            used_ = 0;
        }
    }
    Bytes bytes_;
    uint8_t current_ = 0;
    int used_ = 0;
};

// Inserts the emulation-prevention bytes that an encoder would.
Bytes escape(const Bytes &rbsp) {
    Bytes out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// The header byte goes out as it is; only the payload is escaped.
Bytes nal(uint8_t header, const Bytes &rbsp) {
    Bytes out{header};
    const Bytes payload = escape(rbsp);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The unit is built over the vector's own storage (its Start equals bytes.data()), so the vector
// must outlive the unit.
TDNALUnit unitOver(const Bytes &bytes) {
    return TDNALUnit(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// An empty unit gives empty bytes without touching Start, which is null for such a unit.
Bytes bytesOf(const TDNALUnit &unit) {
    return unit.Length() == 0 ? Bytes{} : Bytes(unit.Start(), unit.Start() + unit.Length());
}

// Reads count bits, top bit first; count must stay at or below 32 to fit the result.
uint32_t readBits(TDNALUnit &unit, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 1) | unit.ReadBit();
    }
    return value;
}

// ---------------------------------------------------------------------------------------------
// Bit reader

struct ByteCase {
    const char *name;
    Bytes input;
    Bytes expected;  // every byte ReadByte gives before the unit is used up
};

TEST(TDNALUnitTest, ReadByteTakesOutEmulationPrevention) {
    const std::vector<ByteCase> cases = {
        {"00 00 03 01 reads 00 00 01", {0, 0, 3, 1}, {0, 0, 1}},
        {"00 00 00 03 keeps the 03", {0, 0, 0, 3}, {0, 0, 0, 3}},
        {"an escape as the last byte", {0, 0, 3}, {0, 0}},
        {"two escapes in a row", {0, 0, 3, 0, 0, 3, 1}, {0, 0, 0, 0, 1}},
        {"00 00 03 03 drops only the first 03", {0, 0, 3, 3}, {0, 0, 3}},
        {"a non-zero byte resets the zero count", {0, 1, 0, 3}, {0, 1, 0, 3}},
        {"escape after payload", {0x42, 0, 0, 3, 2}, {0x42, 0, 0, 2}},
        {"empty unit", {}, {}},
    };
    // The size bound stops the loop after at most input.size()+1 reads even if Exhausted never
    // turns true, so a faulty reader fails the comparison instead of hanging.
    for (const ByteCase &c : cases) {
        SCOPED_TRACE(c.name);
        TDNALUnit unit = unitOver(c.input);
        Bytes got;
        while (!unit.Exhausted() && got.size() <= c.input.size()) {
            got.push_back(unit.ReadByte());
        }
        EXPECT_EQ(got, c.expected);
        // Past the end every byte, and so every bit, is 0.
        EXPECT_EQ(unit.ReadByte(), 0);
        EXPECT_EQ(unit.ReadBit(), 0u);
    }
}

// A null pointer with a length, a negative length and the default constructor must all give the
// same empty unit, whose Golomb read is 0.
TEST(TDNALUnitTest, BadConstructionGivesAnEmptyUnit) {
    const Bytes bytes{0x67};
    for (TDNALUnit unit : {TDNALUnit(nullptr, 5), TDNALUnit(bytes.data(), -1), TDNALUnit()}) {
        EXPECT_EQ(unit.Start(), nullptr);
        EXPECT_EQ(unit.Length(), 0);
        EXPECT_TRUE(unit.Exhausted());
        EXPECT_EQ(unit.ReadUnsignedGolomb(), 0u);
    }
}

struct SkipCase {
    const char *name;
    Bytes input;
    int readFirst;  // bits read before the skip
    int skip;
    uint32_t nextByte;  // the 8 bits read after the skip
};

// Row one: 0xA5 0x0F is 10100101 00001111. Reading three bits and skipping two leaves 101 from the
// first byte and 00001 from the second, which makes 0xA1. Past the end, every bit reads 0.
TEST(TDNALUnitTest, SkipBitsConsumesExactlyTheCount) {
    const std::vector<SkipCase> cases = {
        {"within the current byte", {0xA5, 0x0F}, 3, 2, 0xA1},
        {"all bits left in the byte", {0xA5, 0x0F, 0xF0}, 3, 5, 0x0F},
        {"across a byte boundary", {0xA5, 0x0F, 0xF0}, 0, 12, 0xFF},
        {"to a byte boundary two bytes on", {0xA5, 0x0F, 0xF0, 0x3C}, 1, 23, 0x3C},
        {"zero bits", {0xA5}, 0, 0, 0xA5},
        {"negative count does nothing", {0xA5}, 0, -5, 0xA5},
        {"an escape does not count", {0, 0, 3, 0x80}, 0, 16, 0x80},
        {"past the end", {0xFF}, 2, 100, 0},
    };
    for (const SkipCase &c : cases) {
        SCOPED_TRACE(c.name);
        TDNALUnit unit = unitOver(c.input);
        readBits(unit, c.readFirst);
        unit.SkipBits(c.skip);
        EXPECT_EQ(readBits(unit, 8), c.nextByte);
    }
}

// After Reset the reader is back at the header byte. The 24 bits that follow read 000001 because
// the escape 03 is dropped in bit reads as well.
TEST(TDNALUnitTest, ResetGoesBackToTheHeaderByte) {
    const Bytes bytes{0x67, 0, 0, 3, 1};
    TDNALUnit unit = unitOver(bytes);
    unit.SkipBits(20);
    unit.Reset();
    EXPECT_EQ(readBits(unit, 8), 0x67u);
    EXPECT_EQ(readBits(unit, 24), 0x000001u);
}

struct GolombCase {
    const char *name;
    Bytes input;
    std::vector<uint32_t> expected;
};

// In the first row the codes 1, 010, 011, 00100 and 1 read 0, 1, 2, 3, 0. In the saturating row 32
// zeros give 0xFFFFFFFF, yet the reader still takes the 1 and the 32 suffix bits, which the 5
// after them proves. In 0x01, seven zeros and a 1 have a 7-bit suffix that runs off the end and
// reads as zeros, giving 2^7 - 1 = 127.
TEST(TDNALUnitTest, ReadsUnsignedExpGolomb) {
    const std::vector<GolombCase> cases = {
        {"1 010 011 00100",
         BitWriter().bits(0b101001100100, 12).bits(1, 1).bytes(),
         {0, 1, 2, 3, 0}},
        {"longer codes",
         BitWriter().ue(7).ue(30).ue(254).ue(65535).bits(1, 1).bytes(),
         {7, 30, 254, 65535, 0}},
        {"largest 32-bit value", BitWriter().ue(0xFFFFFFFEu).ue(5).bytes(), {0xFFFFFFFEu, 5}},
        {"32 leading zeros saturate and consume the suffix",
         BitWriter().bits(0, 32).bits(1, 1).bits(0, 32).ue(5).bytes(),
         {0xFFFFFFFFu, 5}},
        {"prefix runs off the end", {0x00, 0x00}, {0}},
        {"suffix runs off the end reads zeros", {0x01}, {127}},
        {"escape inside a value",
         escape(BitWriter().ue(4194308).ue(9).bits(1, 1).bytes()),
         {4194308, 9}},
    };
    for (const GolombCase &c : cases) {
        SCOPED_TRACE(c.name);
        TDNALUnit unit = unitOver(c.input);
        std::vector<uint32_t> got;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            got.push_back(unit.ReadUnsignedGolomb());
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Guards the escape row above: 4194308 + 1 is 2^22 + 5, whose 22 leading zeros fill two zero bytes
// and put 02 third, so escape must start the bytes with 00 00 03.
TEST(TDNALUnitTest, EscapeCaseReallyHoldsAnEscape) {
    const Bytes escaped = escape(BitWriter().ue(4194308).bytes());
    ASSERT_GE(escaped.size(), 3u);
    EXPECT_EQ(Bytes(escaped.begin(), escaped.begin() + 3), (Bytes{0, 0, 3}));
}

struct ScalingCase {
    const char *name;
    int count;
    std::vector<int64_t> deltas;
};

// The list is read as se deltas to a running scale that starts at 8 and follows the standard's
// (last + delta + 256) % 256. Reading stops once that turns 0: 8 - 8 = 0 after one delta, or 8 + 2
// = 10, then 10 - 10 = 0. For 250 the scale is (8 + 250 + 256) % 256 = 2, so all 16 deltas are
// read.
TEST(SkipScalingListTest, ReadsDeltasUntilTheListEndsOrTurnsToZero) {
    const std::vector<ScalingCase> cases = {
        {"16 deltas", 16, std::vector<int64_t>(16, 1)},
        {"64 deltas", 64, std::vector<int64_t>(64, 3)},
        {"a delta to 0 ends the reading", 16, {-8}},
        {"later delta to 0", 64, {2, -10}},
        {"wrap around 256", 16, {250, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"large negative delta", 16, {-300, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const ScalingCase &c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        for (int64_t d : c.deltas) {
            w.se(d);
        }
        // ue(6) is the marker: it reads back as 6 only if the skip took exactly the deltas and no
        // more or fewer bits.
        const Bytes bytes = w.ue(6).bits(1, 1).bytes();
        TDNALUnit unit = unitOver(bytes);
        SkipScalingList(c.count, unit);
        EXPECT_EQ(unit.ReadUnsignedGolomb(), 6u);
    }
}

// ---------------------------------------------------------------------------------------------
// Sequence parameter set

struct SpsFields {
    // The defaults make a baseline SPS of 45 x 80 macroblocks, which is 720 x 1280 pixels, with
    // poc type 2.
    int profile = 66;
    int compatibility = 0xC0;
    int level = 30;
    uint64_t spsId = 0;
    int chroma = 1;
    bool scaling = false;
    std::vector<bool> lists;  // scaling-list flags; the lists present get varied deltas
    uint64_t frameBitsMinus4 = 0;
    uint64_t pocType = 2;
    uint64_t pocLsbMinus4 = 0;
    std::vector<int64_t> refOffsets;  // type 1
    uint64_t widthMbs = 45;
    uint64_t heightMbs = 80;
    bool frameOnly = true;
};

// These are the profiles whose SPS carries chroma_format_idc, the bit depths and the
// scaling-matrix flag before log2_max_frame_num.
bool highProfile(int profile) {
    for (int p : {100, 110, 122, 244, 44, 83, 86, 118, 128}) {
        if (p == profile) {
            return true;
        }
    }
    return false;
}

// Writes the SPS fields in standard order, with fixed values for fields not in SpsFields: bit
// depths 8, no lossless bypass, max_num_ref_frames 1, no gaps, and for field coding
// mb_adaptive_frame_field 1. Direct 8x8 inference is on, with no cropping and no VUI.
Bytes makeSps(const SpsFields &f) {
    BitWriter w;
    w.bits(f.profile, 8).bits(f.compatibility, 8).bits(f.level, 8).ue(f.spsId);
    if (highProfile(f.profile)) {
        w.ue(f.chroma);
        if (f.chroma == 3) {
            // separate_colour_plane_flag is 0 and exists only for chroma format 3.
            w.bits(0, 1);
        }
        w.ue(0).ue(0).bits(0, 1).bits(f.scaling ? 1 : 0, 1);
        for (size_t i = 0; f.scaling && i < f.lists.size(); ++i) {
            w.bits(f.lists[i] ? 1 : 0, 1);
            if (f.lists[i]) {
                // The first six lists are 4x4 with 16 entries and the rest 8x8 with 64. The deltas
                // +5, -2, -2 repeating keep the scale at 9 or above, so the reader must take every
                // entry.
                for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
                    w.se(j % 3 == 0 ? 5 : -2);
                }
            }
        }
    }
    w.ue(f.frameBitsMinus4).ue(f.pocType);
    if (f.pocType == 0) {
        w.ue(f.pocLsbMinus4);
    } else if (f.pocType == 1) {
        // Poc type 1 writes delta_pic_order_always_zero 0, offset_for_non_ref_pic -1 and
        // offset_for_top_to_bottom_field 2, then the cycle count and its offsets.
        w.bits(0, 1).se(-1).se(2).ue(f.refOffsets.size());
        for (int64_t o : f.refOffsets) {
            w.se(o);
        }
    }
    w.ue(1).bits(0, 1).ue(f.widthMbs - 1).ue(f.heightMbs - 1).bits(f.frameOnly ? 1 : 0, 1);
    if (!f.frameOnly) {
        w.bits(1, 1);
    }
    w.bits(1, 1).bits(0, 1).bits(0, 1).trailing();
    return nal(0x67, w.bytes());
}

// frameBits 4 and pocLsbBits 0 are what the defaults give: frameBitsMinus4 0 and poc type 2, which
// has no LSB field.
struct SpsResult {
    bool ok;
    int64_t cx;
    int64_t cy;
    bool frameOnly = true;
    int32_t pocType = 2;
    int32_t pocLsbBits = 0;
    int32_t frameBits = 4;
};

struct SpsCase {
    const char *name;
    SpsFields fields;
    SpsResult expected;
};

SpsFields with(std::function<void(SpsFields &)> change) {
    SpsFields f;
    change(f);
    return f;
}

// Each side up to 2000 pixels (125 macroblocks) is kept, and 126 (2016) is refused with the size
// fields left as read. Field coding doubles the height, so 80 macroblocks give 2560. 2^28
// macroblocks across make 2^32 pixels, a width that m_cx holds and the parser still refuses.
TEST(SeqParamSetTest, ParsesTheFieldsUpToThePictureSize) {
    const std::vector<SpsCase> cases = {
        {"profile 66, 45 x 80 macroblocks", {}, {true, 720, 1280}},
        {"profile 77 reads no chroma fields; field coding doubles the height",
         with([](SpsFields &f) {
             f.profile = 77;
             f.frameOnly = false;
             f.pocType = 0;
             f.pocLsbMinus4 = 2;
         }),
         {true, 720, 2560, false, 0, 6}},
        {"profile 100, chroma 1, 8 scaling-list flags",
         with([](SpsFields &f) {
             f.profile = 100;
             f.scaling = true;
             f.lists = {true, false, true, false, false, true, true, true};
         }),
         {true, 720, 1280}},
        {"profile 100, chroma 3, 12 scaling-list flags",
         with([](SpsFields &f) {
             f.profile = 100;
             f.chroma = 3;
             f.scaling = true;
             f.lists = {true, false, false, false, false, true,
                        true, false, false, true,  true,  true};
         }),
         {true, 720, 1280}},
        {"profile 244, chroma 3, no scaling matrix",
         with([](SpsFields &f) {
             f.profile = 244;
             f.chroma = 3;
             f.widthMbs = 11;
             f.heightMbs = 9;
         }),
         {true, 176, 144}},
        {"profile 44 has the chroma fields",
         with([](SpsFields &f) {
             f.profile = 44;
             f.chroma = 0;
         }),
         {true, 720, 1280}},
        {"poc type 1 with reference offsets",
         with([](SpsFields &f) {
             f.pocType = 1;
             f.refOffsets = {1, -3, 7};
             f.frameBitsMinus4 = 5;
         }),
         {true, 720, 1280, true, 1, 0, 9}},
        {"poc type 3 is rejected before the size",
         with([](SpsFields &f) { f.pocType = 3; }),
         {false, 0, 0, true, 3}},
        {"2000 pixels is still accepted",
         with([](SpsFields &f) {
             f.widthMbs = 125;
             f.heightMbs = 125;
         }),
         {true, 2000, 2000}},
        {"126 macroblocks across are rejected, the height left undoubled",
         with([](SpsFields &f) {
             f.widthMbs = 126;
             f.frameOnly = false;
         }),
         {false, 2016, 1280, false}},
        {"126 macroblocks down are rejected",
         with([](SpsFields &f) { f.heightMbs = 126; }),
         {false, 720, 2016, false}},
        {"a count that would wrap 32 bits to 0 is rejected",
         with([](SpsFields &f) { f.widthMbs = uint64_t{1} << 28; }),
         {false, int64_t{1} << 32, 1280, false}},
        {"emulation prevention inside the unit",
         with([](SpsFields &f) {
             f.compatibility = 0;
             f.level = 0;
             f.spsId = 200;
         }),
         {true, 720, 1280}},
    };
    for (const SpsCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = makeSps(c.fields);
        TDNALUnit unit = unitOver(bytes);
        SeqParamSet sps;
        EXPECT_EQ(sps.Parse(unit), c.expected.ok);
        EXPECT_EQ(sps.m_cx, c.expected.cx);
        EXPECT_EQ(sps.m_cy, c.expected.cy);
        // Profile, compatibility and level come first in the unit, so they are set even when
        // parsing fails later; the frame and poc fields are likewise set before the size check.
        EXPECT_EQ(sps.m_Profile, c.fields.profile);
        EXPECT_EQ(sps.m_Compatibility, c.fields.compatibility);
        EXPECT_EQ(sps.m_Level, c.fields.level);
        EXPECT_EQ(sps.m_pocType, c.expected.pocType);
        EXPECT_EQ(sps.m_pocLSBBits, c.expected.pocLsbBits);
        EXPECT_EQ(sps.m_FrameBits, c.expected.frameBits);
        // On success m_nalu is a rewound unit over the input; on failure it is left empty.
        if (c.expected.ok) {
            EXPECT_EQ(sps.m_bFrameOnly, c.expected.frameOnly);
            // A rewound unit over the same bytes.
            EXPECT_EQ(sps.m_nalu.Start(), bytes.data());
            EXPECT_EQ(sps.m_nalu.Length(), static_cast<int32_t>(bytes.size()));
            EXPECT_EQ(sps.m_nalu.ReadByte(), 0x67);
        } else {
            EXPECT_EQ(sps.m_nalu.Length(), 0);
        }
    }
}

TEST(SeqParamSetTest, EscapeRowReallyHoldsAnEscape) {
    // Profile 66, compatibility 0 and level 0, then ue(200), whose seven leading zeros and a 1
    // make 0x01, put 00 00 01 in the payload; so unit bytes 2 to 4 must read 00 00 03.
    const Bytes bytes = makeSps(with([](SpsFields &f) {
        f.compatibility = 0;
        f.level = 0;
        f.spsId = 200;
    }));
    EXPECT_EQ(Bytes(bytes.begin() + 2, bytes.begin() + 5), (Bytes{0, 0, 3}));
}

// A unit headed 0x68 (a PPS) and an empty unit are both refused, and the earlier parse stays
// whole, down to m_nalu pointing at the first SPS.
TEST(SeqParamSetTest, RefusesAUnitThatIsNotAnSpsAndChangesNothing) {
    const Bytes sps = makeSps({});
    Bytes pps = sps;
    pps[0] = 0x68;
    const Bytes empty;
    SeqParamSet parsed;
    TDNALUnit spsUnit = unitOver(sps);
    ASSERT_TRUE(parsed.Parse(spsUnit));
    for (const Bytes *bytes : std::vector<const Bytes *>{&pps, &empty}) {
        TDNALUnit unit = unitOver(*bytes);
        EXPECT_FALSE(parsed.Parse(unit));
        EXPECT_EQ(parsed.m_cx, 720);
        EXPECT_EQ(parsed.m_cy, 1280);
        EXPECT_EQ(parsed.m_nalu.Start(), sps.data());
    }
}

struct RealSpsCase {
    const char *name;
    h264fixture::EncoderSettings settings;
    int profile;
    int64_t cx;
    int64_t cy;
    bool frameOnly;
};

// The 100 x 60 row reads 112 x 64, the macroblock counts 7 x 4 times 16, since the reported size
// takes no account of cropping.
TEST(SeqParamSetTest, ParsesWhatLibx264Writes) {
    const std::vector<RealSpsCase> cases = {
        {"main", {176, 144, "yuv420p", "main", ""}, 77, 176, 144, true},
        {"sides raised to whole macroblocks", {100, 60, "yuv420p", "high", ""}, 100, 112, 64, true},
        {"high with scaling lists", {176, 144, "yuv420p", "high", "cqm=jvt"}, 100, 176, 144, true},
        {"4:4:4 with scaling lists",
         {176, 144, "yuv444p", "high444", "cqm=jvt"},
         244,
         176,
         144,
         true},
        {"interlaced", {176, 128, "yuv420p", "main", "interlaced=1"}, 77, 176, 128, false},
    };
    for (const RealSpsCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto sets = h264fixture::encodeHeaders(c.settings);
        ASSERT_FALSE(sets.sps.empty());
        TDNALUnit unit = unitOver(sets.sps);
        SeqParamSet sps;
        EXPECT_TRUE(sps.Parse(unit));
        EXPECT_EQ(sps.m_Profile, c.profile);
        EXPECT_EQ(sps.m_cx, c.cx);
        EXPECT_EQ(sps.m_cy, c.cy);
        EXPECT_EQ(sps.m_bFrameOnly, c.frameOnly);
    }
}

// ---------------------------------------------------------------------------------------------
// avcC record

Bytes record(uint8_t lengthByte, const std::vector<Bytes> &sps, const std::vector<Bytes> &pps) {
    // Builds an avcC record: version 1, profile 77, compatibility 0x40, level 30, then lengthByte,
    // whose low two bits are the NAL length size minus one. Next comes 0xE0 with the SPS count in
    // its low five bits. Each unit follows as a 16-bit big-endian length and its bytes, with the
    // PPS list after a one-byte count.
    Bytes out{1, 77, 0x40, 30, lengthByte, static_cast<uint8_t>(0xE0 | sps.size())};
    for (const Bytes &u : sps) {
        out.push_back(static_cast<uint8_t>(u.size() >> 8));
        out.push_back(static_cast<uint8_t>(u.size()));
        out.insert(out.end(), u.begin(), u.end());
    }
    out.push_back(static_cast<uint8_t>(pps.size()));
    for (const Bytes &u : pps) {
        out.push_back(static_cast<uint8_t>(u.size() >> 8));
        out.push_back(static_cast<uint8_t>(u.size()));
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// A copy of the first bytes in an allocation of exactly their size: a shrunk vector keeps its
// old capacity, and AddressSanitizer would then miss a read past the cut.
Bytes cut(const Bytes &bytes, size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

struct RecordCase {
    const char *name;
    Bytes record;
    int64_t lengthSize;
    Bytes sps;
    Bytes pps;
};

// The length size is (lengthByte & 3) + 1, so 0xFC gives 1 and 0xFF gives 4. A record of 7 bytes
// is refused whole, length size included. Only the first SPS and the first PPS are kept, and a
// unit whose length runs past the end is dropped.
TEST(avcCHeaderTest, SplitsTheRecord) {
    const Bytes sps1{0x67, 1, 2, 3};
    const Bytes sps2{0x67, 9, 9};
    const Bytes pps1{0x68, 0xCE};
    const Bytes pps2{0x68, 0x11};
    const Bytes full = record(0xFF, {sps1}, {pps1});
    const std::vector<RecordCase> cases = {
        {"7 bytes", cut(full, 7), 0, {}, {}},
        {"one SPS, one PPS", full, 4, sps1, pps1},
        {"length size from the low two bits", record(0xFC, {sps1}, {pps1}), 1, sps1, pps1},
        {"the first of two SPS and of two PPS", record(0xFD, {sps1, sps2}, {pps1, pps2}), 2, sps1,
         pps1},
        {"no SPS: the PPS count is byte 6", record(0xFE, {}, {pps1, sps2}), 3, {}, pps1},
        {"SPS length past the end", cut(full, 9), 4, {}, {}},
        {"PPS length past the end", cut(full, full.size() - 1), 4, sps1, {}},
        {"PPS count 0", record(0xFF, {sps1}, {}), 4, sps1, {}},
        {"PPS count without its length", cut(full, 6 + 2 + sps1.size() + 2), 4, sps1, {}},
        {"an empty PPS closing the record", record(0xFF, {sps1}, {Bytes{}}), 4, sps1, {}},
    };
    for (const RecordCase &c : cases) {
        SCOPED_TRACE(c.name);
        avcCHeader header(c.record.data(), c.record.size());
        EXPECT_EQ(header.m_lengthSize, c.lengthSize);
        EXPECT_EQ(bytesOf(header.m_spsUnit), c.sps);
        EXPECT_EQ(bytesOf(header.m_ppsUnit), c.pps);
    }
}

// Parse empties both units before reading, so a short or null second input leaves nothing from the
// first.
TEST(avcCHeaderTest, ParsingAgainEmptiesTheUnitsFirst) {
    const Bytes full = record(0xFF, {{0x67, 1}}, {{0x68, 2}});
    avcCHeader header(full.data(), full.size());
    ASSERT_EQ(header.m_spsUnit.Length(), 2);
    header.Parse(full.data(), 7);
    EXPECT_EQ(header.m_spsUnit.Length(), 0);
    EXPECT_EQ(header.m_ppsUnit.Length(), 0);
    header.Parse(nullptr, 100);
    EXPECT_EQ(header.m_spsUnit.Length(), 0);
}

// ---------------------------------------------------------------------------------------------
// POC state

TEST(POCStateTest, ReadsTheBottomFieldFlagAfterThePpsHeader) {
    // The PPS begins with ue pps id, ue sps id and the entropy-coding flag, followed by
    // bottom_field_pic_order_in_frame_present. SetUp returns that flag and stores it as
    // m_deltaPresent; with no PPS it is false. The previous LSB and MSB start at 0.
    const Bytes sps = makeSps({});
    struct Row {
        const char *name;
        Bytes pps;
        bool flag;
    };
    const std::vector<Row> rows = {
        {"flag set", nal(0x68, BitWriter().ue(0).ue(0).bits(0, 1).bits(1, 1).trailing().bytes()),
         true},
        {"flag clear after larger ids, CABAC on",
         nal(0x68, BitWriter().ue(3).ue(1).bits(1, 1).bits(0, 1).trailing().bytes()), false},
        {"no PPS", {}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes rec =
            row.pps.empty() ? record(0xFF, {sps}, {}) : record(0xFF, {sps}, {row.pps});
        avcCHeader header(rec.data(), rec.size());
        POCState poc;
        EXPECT_EQ(poc.SetUp(header), row.flag);
        EXPECT_EQ(poc.m_deltaPresent, row.flag);
        EXPECT_EQ(poc.m_avc, &header);
        EXPECT_EQ(poc.m_sps.m_cx, 720);
        EXPECT_EQ(poc.m_prevLSB, 0);
        EXPECT_EQ(poc.m_prevMSB, 0);
    }
}

// With libx264's default settings SetUp returns false, and the SPS in the record gives the 176 x
// 144 size.
TEST(POCStateTest, SetsUpFromALibx264Record) {
    const auto sets = h264fixture::encodeHeaders({});
    const Bytes rec = record(0xFF, {sets.sps}, {sets.pps});
    avcCHeader header(rec.data(), rec.size());
    POCState poc;
    EXPECT_FALSE(poc.SetUp(header));
    EXPECT_EQ(poc.m_sps.m_cx, 176);
    EXPECT_EQ(poc.m_sps.m_cy, 144);
}

// ---------------------------------------------------------------------------------------------
// Unit parser

TEST(TDUnitParserTest, ReportsSizeAndParameterSets) {
    const Bytes pps{0x68, 0xCE, 0x3C, 0x80};
    struct Row {
        const char *name;
        Bytes record;
        int32_t width;
        int32_t height;
        Bytes sps;
        Bytes pps;
    };
    const Bytes wide = makeSps(with([](SpsFields &f) {
        f.widthMbs = 126;
        f.frameOnly = false;
    }));
    const Bytes field = makeSps(with([](SpsFields &f) { f.frameOnly = false; }));
    Bytes notSps = makeSps({});
    notSps[0] = 0x68;
    const Bytes pocType3 = makeSps(with([](SpsFields &f) { f.pocType = 3; }));
    // 2^31 and 2^32 pixels wide: cut to 32 bits they read as a negative width and as 0.
    const Bytes wider31 = makeSps(with([](SpsFields &f) { f.widthMbs = uint64_t{1} << 27; }));
    const Bytes wider32 = makeSps(with([](SpsFields &f) { f.widthMbs = uint64_t{1} << 28; }));
    const std::vector<Row> rows = {
        {"7-byte record", cut(record(0xFF, {field}, {pps}), 7), 0, 0, {}, {}},
        {"field-coded SPS", record(0xFF, {field}, {pps}), 720, 2560, field, pps},
        {"too wide: the size read so far, undoubled", record(0xFF, {wide}, {pps}), 2016, 1280, wide,
         pps},
        {"first unit is not an SPS", record(0xFF, {notSps}, {pps}), 0, 0, notSps, pps},
        {"poc type 3", record(0xFF, {pocType3}, {pps}), 0, 0, pocType3, pps},
        {"2^31 wide: the largest width", record(0xFF, {wider31}, {pps}), INT32_MAX, 1280, wider31,
         pps},
        {"2^32 wide: the largest width", record(0xFF, {wider32}, {pps}), INT32_MAX, 1280, wider32,
         pps},
        {"no PPS", record(0xFF, {field}, {}), 720, 2560, field, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto parser = TDUnitParser::initWithParams(row.record);
        ASSERT_NE(parser, nullptr);
        EXPECT_EQ(parser->width(), row.width);
        EXPECT_EQ(parser->height(), row.height);
        EXPECT_EQ(parser->sps(), row.sps);
        EXPECT_EQ(parser->pps(), row.pps);
    }
}

TEST(TDUnitParserTest, LogsItsRelease) {
    testing_support::LogCapture log;
    // Even an empty record yields a parser, and releasing it must log the line exactly once.
    TDUnitParser::initWithParams({}).reset();
    EXPECT_EQ(log.count("TDUnitParser DEALLOC!"), 1);
}

// What every reader here makes of one record.
struct Reading {
    int32_t width = 0;
    int32_t height = 0;
    Bytes sps;  // the parser's
    Bytes pps;
    Bytes headerSps;  // the header's units
    Bytes headerPps;
    bool unitsInside = true;  // the header's units lie within the record's bytes
    int64_t pocWidth = 0;     // the POC state's SPS
};

// Runs all three readers over one record: TDUnitParser, avcCHeader, and POCState set up from that
// header. It also notes whether the header's units point inside rec.
Reading readAll(const Bytes &rec) {
    Reading reading;
    auto parser = TDUnitParser::initWithParams(rec);
    reading.width = parser->width();
    reading.height = parser->height();
    reading.sps = parser->sps();
    reading.pps = parser->pps();
    avcCHeader header(rec.data(), rec.size());
    for (const TDNALUnit *unit : {&header.m_spsUnit, &header.m_ppsUnit}) {
        if (unit->Length() != 0) {
            reading.unitsInside = reading.unitsInside && unit->Start() >= rec.data() &&
                                  unit->Start() + unit->Length() <= rec.data() + rec.size();
        }
    }
    reading.headerSps = bytesOf(header.m_spsUnit);
    reading.headerPps = bytesOf(header.m_ppsUnit);
    POCState poc;
    poc.SetUp(header);
    reading.pocWidth = poc.m_sps.m_cx;
    return reading;
}

// Reads a big-endian 16-bit length at the given offset, as the record stores it.
size_t readBE16(const Bytes &bytes, size_t at) {
    return size_t{bytes[at]} << 8 | bytes[at + 1];
}

Bytes slice(const Bytes &bytes, size_t at, size_t size) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

// Every truncation and many corruptions of a real record, read by every reader here. Each
// input sits in an allocation of its own size, so that the asan build catches any read outside
// the bytes. A unit whose bytes are not all there is refused; a damage elsewhere leaves the
// other unit whole.
TEST(H264ParsersRobustnessTest, DamagedRecordsAndUnitsAreReadSafely) {
    // High 4:4:4 with cqm=jvt gives an SPS that carries the chroma fields and scaling lists, so
    // cuts and damage reach those paths.
    const auto sets = h264fixture::encodeHeaders({176, 144, "yuv444p", "high444", "cqm=jvt"});
    const Bytes full = record(0xFF, {sets.sps}, {sets.pps});
    constexpr size_t kSpsAt = 8;  // the record's head, the SPS count and the SPS's length
    const size_t spsEnd = kSpsAt + sets.sps.size();
    const size_t ppsAt = spsEnd + 3;  // the PPS count and the PPS's length
    // Confirms the layout: the PPS runs to the record's end, which the cut loop relies on.
    ASSERT_EQ(ppsAt + sets.pps.size(), full.size());

    auto expectWholeSps = [&](const Reading &r) {
        EXPECT_EQ(r.sps, sets.sps);
        EXPECT_EQ(r.headerSps, sets.sps);
        EXPECT_EQ(r.width, 176);
        EXPECT_EQ(r.height, 144);
        EXPECT_EQ(r.pocWidth, 176);
    };
    auto expectNoSps = [](const Reading &r) {
        EXPECT_TRUE(r.sps.empty());
        EXPECT_TRUE(r.headerSps.empty());
        EXPECT_EQ(r.width, 0);
        EXPECT_EQ(r.height, 0);
        EXPECT_EQ(r.pocWidth, 0);
    };
    auto expectPps = [](const Reading &r, const Bytes &pps) {
        EXPECT_EQ(r.pps, pps);
        EXPECT_EQ(r.headerPps, pps);
    };

    {
        SCOPED_TRACE("whole");
        const Reading whole = readAll(full);
        expectWholeSps(whole);
        expectPps(whole, sets.pps);
    }

    // Every cut loses part of the PPS, which ends the record; one inside the SPS loses that too.
    for (size_t size = 0; size < full.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
        const Reading r = readAll(cut(full, size));
        EXPECT_TRUE(r.unitsInside);
        expectPps(r, {});
        if (size < spsEnd) {
            expectNoSps(r);
        } else {
            expectWholeSps(r);
        }
    }

    for (size_t at = 0; at < full.size(); ++at) {
        for (uint8_t value : {0x00, 0x03, 0x1F, 0x80, 0xFF}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(value));
            Bytes damaged = full;
            damaged[at] = value;
            const Reading r = readAll(damaged);
            EXPECT_TRUE(r.unitsInside);
            if (at < 5) {
                // The head's other fields do not place the units.
                expectWholeSps(r);
                expectPps(r, sets.pps);
            } else if (at == 5) {
                // The low five bits are the SPS count: 0 leaves no SPS, and any other count still
                // reads the first SPS at byte 8.
                if ((value & 0x1F) == 0) {
                    expectNoSps(r);
                } else {
                    expectWholeSps(r);  // the first SPS is the one read
                }
            } else if (at < kSpsAt) {
                // Bytes 6 and 7 are the SPS length. One that runs past the end leaves neither
                // unit; otherwise the SPS is that many bytes from byte 8, whatever they parse to.
                const size_t length = readBE16(damaged, 6);
                if (length > damaged.size() - kSpsAt) {
                    expectNoSps(r);
                    expectPps(r, {});
                } else {
                    EXPECT_EQ(r.sps, slice(damaged, kSpsAt, length));
                }
            } else if (at < spsEnd) {
                // Damage inside the SPS moves neither unit's bounds.
                EXPECT_EQ(r.sps, slice(damaged, kSpsAt, sets.sps.size()));
                expectPps(r, sets.pps);
            } else if (at == spsEnd) {
                expectWholeSps(r);
                expectPps(r, value == 0 ? Bytes{} : sets.pps);
            } else if (at < ppsAt) {
                expectWholeSps(r);
                // These are the PPS length bytes; a length past the end drops the PPS and leaves
                // the SPS whole.
                const size_t length = readBE16(damaged, spsEnd + 1);
                expectPps(
                    r, length > damaged.size() - ppsAt ? Bytes{} : slice(damaged, ppsAt, length));
            } else {
                expectWholeSps(r);
                expectPps(r, slice(damaged, ppsAt, sets.pps.size()));
            }
        }
    }

    {
        // Checks that the undamaged SPS parses on its own before random units are tried.
        TDNALUnit reader = unitOver(sets.sps);
        SeqParamSet sps;
        ASSERT_TRUE(sps.Parse(reader)) << "the whole SPS";
        EXPECT_EQ(sps.m_cx, 176);
        EXPECT_EQ(sps.m_cy, 144);
    }
    // The fixed seed gives the same 5000 units on every run; about one byte in four is 0, so
    // start-code and escape patterns turn up.
    std::mt19937 random(1234);
    for (int i = 0; i < 5000; ++i) {
        Bytes unit(1 + random() % 48);
        for (uint8_t &b : unit) {
            b = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
        }
        // The header is forced to 0x67 so that each unit gets past the unit-type check.
        unit[0] = 0x67;
        SCOPED_TRACE("random unit " + std::to_string(i));
        TDNALUnit reader = unitOver(unit);
        SeqParamSet sps;
        // An SPS the parser takes has a size that a picture can have.
        if (sps.Parse(reader)) {
            // The bounds: 16 pixels is one macroblock, 2000 is the per-side limit, and 4000 is
            // that limit doubled; poc types above 2 are refused.
            EXPECT_GE(sps.m_cx, 16);
            EXPECT_LE(sps.m_cx, 2000);
            EXPECT_GE(sps.m_cy, 16);
            EXPECT_LE(sps.m_cy, 4000);  // doubled for field coding
            EXPECT_LE(sps.m_pocType, 2);
        }
    }
}

// The colours an SPS's VUI gives, past whatever comes before them in it; none where it has no
// video signal type.
TEST(SpsColoursTest, ReadsTheColoursLibx264Writes) {
    struct Row {
        const char *name;
        h264fixture::EncoderSettings settings;
        bool described;
        SpsColours expected;
    };
    // The recorder's signal type: in the expected rows these read as primaries 1, transfer 13 and
    // matrix 6.
    const char *const recorder = "colorprim=bt709:transfer=iec61966-2-1:colormatrix=smpte170m";
    // A description is read only when the VUI has a video signal type. The 2560-wide row shows
    // that the colour reader has no 2000-pixel limit, and other rows put cropping, an aspect
    // ratio, overscan, interlacing or scaling lists ahead of the colours.
    const std::vector<Row> rows = {
        {"no signal type", {176, 144, "yuv420p", "main", ""}, false, {}},
        {"the recorder's", {176, 144, "yuv420p", "main", recorder}, true, {1, 13, 6, false}},
        {"wider than the picture-size readers take",
         {2560, 1440, "yuv420p", "main", recorder},
         true,
         {1, 13, 6, false}},
        {"behind cropping, an aspect ratio and overscan",
         {100, 60, "yuv420p", "high",
          "colorprim=bt709:transfer=bt709:colormatrix=bt709:fullrange=on:sar=4/3:overscan=show"},
         true,
         {1, 1, 1, true}},
        {"behind an aspect ratio of its own",
         {176, 144, "yuv420p", "main", "colorprim=bt470bg:colormatrix=bt470bg:sar=7/5"},
         true,
         {5, 2, 5, false}},
        {"the range alone", {176, 144, "yuv420p", "main", "fullrange=on"}, true, {2, 2, 2, true}},
        {"interlaced, with scaling lists",
         {176, 128, "yuv420p", "high", "interlaced=1:cqm=jvt:transfer=smpte170m"},
         true,
         {2, 6, 2, false}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto sets = h264fixture::encodeHeaders(row.settings);
        ASSERT_FALSE(sets.sps.empty());
        SpsColours colours;
        // -1 is a sentinel that shows a failed read leaves the struct untouched.
        colours.primaries = -1;
        ASSERT_EQ(ReadSpsColours(sets.sps.data(), static_cast<int32_t>(sets.sps.size()), &colours),
                  row.described);
        if (!row.described) {
            EXPECT_EQ(colours.primaries, -1) << "changed on failure";
            continue;
        }
        EXPECT_EQ(colours.primaries, row.expected.primaries);
        EXPECT_EQ(colours.transfer, row.expected.transfer);
        EXPECT_EQ(colours.matrix, row.expected.matrix);
        EXPECT_EQ(colours.fullRange, row.expected.fullRange);
    }
}

// A unit cut anywhere, damaged or not an SPS at all is read safely: no description, or the
// whole one.
TEST(SpsColoursTest, CutAndDamagedUnitsGiveTheWholeDescriptionOrNone) {
    const auto sets = h264fixture::encodeHeaders(
        {176, 144, "yuv420p", "high", "colorprim=bt709:transfer=bt709:colormatrix=bt709"});
    SpsColours whole;
    ASSERT_TRUE(ReadSpsColours(sets.sps.data(), static_cast<int32_t>(sets.sps.size()), &whole));
    // A unit cut anywhere may still succeed if the colour fields are whole, but any description it
    // gives must match the whole unit's.
    for (size_t size = 0; size < sets.sps.size(); ++size) {
        const Bytes part = cut(sets.sps, size);
        SpsColours colours;
        if (ReadSpsColours(part.data(), static_cast<int32_t>(size), &colours)) {
            EXPECT_EQ(colours.matrix, whole.matrix) << "cut at " << size;
            EXPECT_EQ(colours.primaries, whole.primaries) << "cut at " << size;
        }
    }
    // A PPS, null data and a null output must all return false.
    EXPECT_FALSE(ReadSpsColours(sets.pps.data(), static_cast<int32_t>(sets.pps.size()), &whole));
    EXPECT_FALSE(ReadSpsColours(nullptr, 0, &whole));
    EXPECT_FALSE(ReadSpsColours(sets.sps.data(), static_cast<int32_t>(sets.sps.size()), nullptr));
    std::mt19937 random(99);
    // Random units carry no expectation beyond returning; the sanitizer build catches any read
    // outside their exact-size allocation.
    for (int i = 0; i < 5000; ++i) {
        Bytes unit(1 + random() % 48);
        for (uint8_t &b : unit) {
            b = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random());
        }
        unit[0] = 0x67;
        SpsColours colours;
        ReadSpsColours(unit.data(), static_cast<int32_t>(unit.size()), &colours);
    }
}

}  // namespace
