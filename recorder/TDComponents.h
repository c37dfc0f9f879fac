#pragma once

#include "recorder/TDAudioCapture.h"
#include "recorder/TDAudioEncoder.h"
#include "recorder/TDMuxer.h"
#include "recorder/TDVideoCapture.h"
#include "recorder/TDVideoEncoder.h"

// The component tables a new recorder worker picks. A table the engine lacks is nullptr,
// which makes every configuration that needs it invalid.
struct TDComponentSet {
    const TDAudioCapture *audioCapture;
    const TDAudioEncoder *audioEncoder;
    const TDVideoCapture *videoCapture;
    const TDVideoEncoder *videoEncoder;
    const TDMuxer *muxer;
};

// The engine's own tables.
TDComponentSet TDComponentsBuiltIn();
// The tables workers pick from now on: the built-in ones unless others were installed.
TDComponentSet TDComponentsCurrent();
// Installs other tables (test doubles) for workers made from now on; returns the previous.
TDComponentSet TDComponentsInstall(const TDComponentSet &set);
