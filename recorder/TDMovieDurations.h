#pragma once

#include <cstdint>
#include <vector>

// A fragmented movie's header is written before any sample, so its durations read 0. Players
// that take the length from the header (GStreamer among them) then show a wrong one; this
// writes the real ones in place once the movie is finished.
//
// fd: the finished movie, open for reading and writing (its position is left alone).
// trackDurationsUs: each track's length in microseconds, by track number less one.
// Sets the movie header's, each track header's and each media header's duration. 0 on
// success, a negative error code when the file cannot be read or written or holds no movie
// header that fits; nothing is written then. Any thread.
int TDMovieSetDurations(int fd, const std::vector<int64_t> &trackDurationsUs);
