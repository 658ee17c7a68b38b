// The fields a CAF or SD2 header gives, checked before any is converted to
// the integers a conversion works in: a file may say anything, a rate of
// NaN or 1e30 Hz, a channel count of four billion.
#pragma once

#include <cstdint>
#include <string>

#include "tools/readers/CafReader.h"
#include "tools/readers/Sd2Reader.h"

// As many channels as libsndfile reads and writes, which is what every other
// input and output of qoraconv holds.
constexpr std::uint32_t kMaxChannels = 1024;

// What is wrong with a rate of `rate` hertz, which is rounded to whole
// hertz; empty when it rounds to 1 to 2147483647 Hz.
std::string RateProblem(double rate);
// `rate` rounded to whole hertz; only for one RateProblem accepts.
std::int32_t WholeHertz(double rate);

std::string ChannelsProblem(std::uint64_t channels);

// What is wrong with a CAF file's stream description and packet table for
// qoraconv to read it; empty when nothing is. The packet layout is checked
// for IMA 4:1 ADPCM, which qoraconv decodes itself.
std::string CafHeaderProblem(const readers::CafFile& caf);

// What is wrong with the sample size, rate and channels an SD2 resource
// fork gives; empty when nothing is.
std::string Sd2ShapeProblem(const readers::Sd2Shape& shape);
