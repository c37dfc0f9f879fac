#include "POCState.h"

bool POCState::SetUp(avcCHeader &header) {
    m_avc = &header;
    m_sps.Parse(header.m_spsUnit);
    TDNALUnit &pps = header.m_ppsUnit;
    pps.Reset();
    // The PPS fields start after its header byte.
    pps.SkipBits(8);
    pps.ReadUnsignedGolomb();  // pic_parameter_set_id
    pps.ReadUnsignedGolomb();  // seq_parameter_set_id
    pps.SkipBits(1);           // entropy_coding_mode_flag
    m_deltaPresent = pps.ReadBit() == 1;
    return m_deltaPresent;
}
