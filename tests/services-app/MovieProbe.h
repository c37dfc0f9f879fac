#pragma once

#include <string>

// What a movie file or stream holds, read and decoded with FFmpeg's own libraries: whether it
// opens, its streams, its length, and whether the first picture and the first sound decode.
struct MovieProbe {
    bool opened = false;
    std::string error;  // why it did not open or read to its end
    std::string videoCodec;
    std::string audioCodec;
    int width = 0;
    int height = 0;
    std::string colourMatrix;  // FFmpeg's name of the matrix the pictures say they were made with
    double durationSeconds = 0;
    // Degrees players turn the picture by, between -180 and 180; 0 when the movie says none.
    double rotation = 0;
    bool readToEnd = false;
    bool decodedPicture = false;
    bool decodedSound = false;

    // A file that opens, reads to its end and has a decodable picture and sound.
    bool playable() const { return opened && readToEnd && decodedPicture && decodedSound; }
};

MovieProbe probeMovie(const std::string &path);
