// Octave-grouped bands over a run of n spectral bins, rate r:
//   k = n / 2^r single bins first, then k/2 sums of 2 bins, k/2 sums of 4 bins, ... up to
//   k/2 sums of 2^r bins over the top half; n (r + 2) / 2^(r+1) band values in all.
// Example n = 256, r = 2: 64 single bins, 32 pairs (bins 64-127), 32 fours (bins 128-255).
//
// A layout is valid when r = 0 (the bands are the bins) or when 1 <= r <= 62 and n is a
// multiple of 2^(r+1); any other layout would make the groups run past the bins. A model
// checks its layout with checkBandLayout() when its cleaner is built; compressBands() and
// expandBands() refuse an invalid layout too (they throw rather than touch memory outside x).
//
// Pure functions: any thread; they work in place on the caller's vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace NUVEL::UTILS {

// True when n bins can be grouped with rate r (see above).
bool isValidBandLayout(std::size_t bins, std::int64_t rate) noexcept;

// Throws NUVEL_Exception unless isValidBandLayout(bins, rate).
void checkBandLayout(std::size_t bins, std::int64_t rate);

// n (r + 2) / 2^(r+1), the number of band values of a valid layout; throws NUVEL_Exception for
// an invalid one.
std::size_t compressedBandCount(std::size_t bins, std::int64_t rate);

// Replaces the n bins of x by their band values, summing each group in index order in single
// precision. Throws NUVEL_Exception, leaving x unchanged, for an invalid layout.
void compressBands(std::vector<float>& x, std::uint32_t r);

// Replaces the band values of x by bins, each value repeated over the bins of its group, so
// expandBands(compressBands(x)) holds in each bin the sum of its group. x must hold the band
// count of a valid layout (a multiple of r + 2 when r >= 1); otherwise throws NUVEL_Exception,
// leaving x unchanged.
void expandBands(std::vector<float>& x, std::size_t r);

}  // namespace NUVEL::UTILS
