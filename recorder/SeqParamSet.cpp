#include "SeqParamSet.h"

#include <cstdint>

namespace {

constexpr uint8_t kSpsType = 7;
constexpr int64_t kMaxSide = 2000;

uint32_t readBits(TDNALUnit &unit, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 1) | unit.ReadBit();
    }
    return value;
}

// se(v) from its ue(v) code number; 64 bits so that no code number overflows.
int64_t readSignedGolomb(TDNALUnit &unit) {
    const int64_t k = unit.ReadUnsignedGolomb();
    return k % 2 == 1 ? (k + 1) / 2 : -((k + 1) / 2);
}

bool hasChromaFields(int32_t profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
            return true;
        default:
            return false;
    }
}

}  // namespace

void SkipScalingList(int32_t count, TDNALUnit &unit) {
    int64_t last = 8;
    int64_t next = 8;
    for (int32_t i = 0; i < count; ++i) {
        if (next != 0) {
            next = (last + readSignedGolomb(unit) + 256) % 256;
        }
        if (next != 0) {
            last = next;
        }
    }
}

bool SeqParamSet::Parse(TDNALUnit &unit) {
    if (!ReadFields(unit, kMaxSide)) {
        return false;
    }
    m_nalu = TDNALUnit(unit.Start(), unit.Length());
    return true;
}

bool SeqParamSet::ReadFields(TDNALUnit &unit, int64_t maxSide) {
    if (unit.Length() == 0 || (unit.Start()[0] & 0x1F) != kSpsType) {
        return false;
    }
    unit.Reset();
    unit.SkipBits(8);

    m_Profile = static_cast<int32_t>(readBits(unit, 8));
    m_Compatibility = static_cast<uint8_t>(readBits(unit, 8));
    m_Level = static_cast<int32_t>(readBits(unit, 8));
    unit.ReadUnsignedGolomb();  // seq_parameter_set_id

    if (hasChromaFields(m_Profile)) {
        const uint32_t chromaFormat = unit.ReadUnsignedGolomb();
        if (chromaFormat == 3) {
            unit.SkipBits(1);  // separate_colour_plane_flag
        }
        unit.ReadUnsignedGolomb();  // bit_depth_luma_minus8
        unit.ReadUnsignedGolomb();  // bit_depth_chroma_minus8
        unit.SkipBits(1);           // qpprime_y_zero_transform_bypass_flag
        if (unit.ReadBit() == 1) {
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (unit.ReadBit() == 1) {
                    SkipScalingList(i < 6 ? 16 : 64, unit);
                }
            }
        }
    }

    m_FrameBits = static_cast<int32_t>(unit.ReadUnsignedGolomb() + 4u);

    m_pocType = static_cast<int32_t>(unit.ReadUnsignedGolomb());
    if (m_pocType == 0) {
        m_pocLSBBits = static_cast<int32_t>(unit.ReadUnsignedGolomb() + 4u);
    } else if (m_pocType == 1) {
        unit.SkipBits(1);           // delta_pic_order_always_zero_flag
        unit.ReadUnsignedGolomb();  // offset_for_non_ref_pic
        unit.ReadUnsignedGolomb();  // offset_for_top_to_bottom_field
        // The count comes from the stream; past the end of the unit every value reads as 0,
        // so the loop stops there.
        const uint32_t cycle = unit.ReadUnsignedGolomb();
        for (uint32_t i = 0; i < cycle && !unit.Exhausted(); ++i) {
            unit.ReadUnsignedGolomb();  // offset_for_ref_frame
        }
    } else if (m_pocType != 2) {
        return false;
    }

    unit.ReadUnsignedGolomb();  // max_num_ref_frames
    unit.SkipBits(1);           // gaps_in_frame_num_value_allowed_flag

    // 64 bits: a huge macroblock count must be rejected, not wrap to a small size.
    m_cx = (int64_t{unit.ReadUnsignedGolomb()} + 1) * 16;
    m_cy = (int64_t{unit.ReadUnsignedGolomb()} + 1) * 16;
    if (m_cx > maxSide || m_cy > maxSide) {
        return false;
    }

    m_bFrameOnly = unit.ReadBit() == 1;
    if (!m_bFrameOnly) {
        unit.SkipBits(1);  // mb_adaptive_frame_field_flag
    }
    unit.SkipBits(1);  // direct_8x8_inference_flag
    if (!m_bFrameOnly) {
        m_cy *= 2;
    }
    return true;
}

bool ReadSpsColours(const uint8_t *sps, int32_t size, SpsColours *colours) {
    TDNALUnit unit(sps, size);
    SeqParamSet fields;
    // Any side: the colours matter as much on a screen wider than the reader's other users take.
    if (colours == nullptr || !fields.ReadFields(unit, INT64_MAX)) {
        return false;
    }
    if (unit.ReadBit() == 1) {  // frame_cropping_flag
        for (int i = 0; i < 4; ++i) {
            unit.ReadUnsignedGolomb();  // the four crop offsets
        }
    }
    if (unit.ReadBit() == 0) {  // vui_parameters_present_flag
        return false;
    }
    if (unit.ReadBit() == 1) {  // aspect_ratio_info_present_flag
        constexpr uint32_t kExtendedSar = 255;
        if (readBits(unit, 8) == kExtendedSar) {
            unit.SkipBits(32);  // sar_width, sar_height
        }
    }
    if (unit.ReadBit() == 1) {  // overscan_info_present_flag
        unit.SkipBits(1);
    }
    if (unit.ReadBit() == 0) {  // video_signal_type_present_flag
        return false;
    }
    unit.SkipBits(3);  // video_format
    SpsColours read;
    read.fullRange = unit.ReadBit() == 1;
    if (unit.ReadBit() == 1) {  // colour_description_present_flag
        read.primaries = static_cast<int>(readBits(unit, 8));
        read.transfer = static_cast<int>(readBits(unit, 8));
        read.matrix = static_cast<int>(readBits(unit, 8));
    }
    // Reads past the end give 0s, so a unit cut inside the description has no 1 after it,
    // where a whole one has at least its stop bit.
    bool more = false;
    for (int64_t bits = int64_t{unit.Length()} * 8 + 8; bits > 0 && !more && !unit.Exhausted();
         --bits) {
        more = unit.ReadBit() == 1;
    }
    if (!more) {
        return false;
    }
    *colours = read;
    return true;
}
