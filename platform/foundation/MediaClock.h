#pragma once

// Seconds on the monotonic clock: the time base of every capture time stamp. Never jumps
// with the wall clock.
double currentMediaTime();
