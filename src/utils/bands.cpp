#include "utils/bands.h"

#include <limits>
#include <string>

#include "utils/nuvel_exception.h"

namespace NUVEL::UTILS {
namespace {

constexpr std::uint64_t kMaxRate = 62;  // 2^(r+1) must fit in 64 bits

[[noreturn]] void refuseLayout(const char* what, std::size_t count, std::uint64_t rate) {
    NUVEL_THROW(std::string("invalid band layout: ") + what + " " + std::to_string(count) +
                " with compress rate " + std::to_string(rate));
}

}  // namespace

bool isValidBandLayout(std::size_t bins, std::int64_t rate) noexcept {
    if (rate == 0)
        return true;
    if (rate < 0 || static_cast<std::uint64_t>(rate) > kMaxRate)
        return false;
    const std::uint64_t group = std::uint64_t{1} << (rate + 1);
    return bins % group == 0;
}

void checkBandLayout(std::size_t bins, std::int64_t rate) {
    if (!isValidBandLayout(bins, rate))
        NUVEL_THROW("invalid band layout: " + std::to_string(bins) + " bins with compress rate " +
                    std::to_string(rate));
}

std::size_t compressedBandCount(std::size_t bins, std::int64_t rate) {
    checkBandLayout(bins, rate);
    if (rate == 0)
        return bins;
    const auto r = static_cast<std::uint64_t>(rate);
    return (bins >> (r + 1)) * (r + 2);
}

void compressBands(std::vector<float>& x, std::uint32_t r) {
    const std::size_t n = x.size();
    if (!isValidBandLayout(n, r))
        refuseLayout("bins", n, r);
    const std::size_t k = (2 * n) >> (r + 1);
    if (k >= n) {
        x.resize(k);
        return;
    }
    std::size_t out = k;
    std::size_t pos = k;
    std::size_t group = 2;
    std::size_t octave = k;
    while (pos < n) {
        if (pos == 2 * octave) {
            group *= 2;
            octave = pos;
        }
        float sum = 0.0f;
        for (std::size_t i = 0; i < group; ++i)
            sum += x[pos + i];
        x[out] = sum;
        ++out;
        pos += group;
    }
    x.resize(out);
}

void expandBands(std::vector<float>& x, std::size_t r) {
    const std::size_t m = x.size();
    if (r == 0)
        return;  // n = m: the bands are the bins
    if (r > kMaxRate || m % (r + 2) != 0 ||
        m / (r + 2) > (std::numeric_limits<std::size_t>::max() >> (r + 1)))
        refuseLayout("bands", m, r);
    const std::size_t n = (m / (r + 2)) << (r + 1);
    x.resize(n);
    if (n == 0)
        return;
    std::size_t group = std::size_t{1} << r;
    std::size_t octaveEnd = n;
    std::size_t w = n - 1;
    std::size_t q = m - 1;
    while (w > q) {
        if (w < octaveEnd / 2) {
            group /= 2;
            octaveEnd /= 2;
            if (group == 1)
                break;  // the single bins are already in place
        }
        const float value = x[q];
        for (std::size_t i = 0; i < group; ++i)
            x[w - i] = value;
        w -= group;
        --q;
    }
}

}  // namespace NUVEL::UTILS
