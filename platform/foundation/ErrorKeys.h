#pragma once

// Keys of an error's message map, shared by the platform layers and the libraries above them.
inline constexpr const char *kErrorLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char *kErrorFilePathKey = "NSFilePath";

// The domain of errors that carry an errno value as their code.
inline constexpr const char *kPOSIXErrorDomain = "POSIX";
