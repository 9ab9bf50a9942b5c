// The noise average of models 0.0.1 and 0.0.2: the mean of the last frame-count residuals.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "noise_canceller/noise_average.h"

namespace {

using NUVEL::NOISE_CANCELLER::NoiseAverage;

TEST(NoiseAverage, IsTheMeanOfTheLastFramesWithZerosBeforeTheFirst) {
    struct Case {
        std::size_t frames, width;
    };
    for (const Case c : {Case{1, 3}, Case{3, 2}, Case{4, 5}}) {
        NoiseAverage average(c.frames, c.width);
        EXPECT_EQ(average.sum(), std::vector<float>(c.width, 0.0f));
        std::vector<std::vector<float>> seen;
        for (int update = 1; update <= 9; ++update) {
            std::vector<float> residual(c.width);
            for (std::size_t i = 0; i < c.width; ++i)
                residual[i] = static_cast<float>(update * 4 + static_cast<int>(i));
            average.update(residual.data());
            seen.push_back(residual);
            const auto count = static_cast<float>(c.frames);
            for (std::size_t i = 0; i < c.width; ++i) {
                double mean = 0.0;
                const std::size_t first = seen.size() > c.frames ? seen.size() - c.frames : 0;
                for (std::size_t f = first; f < seen.size(); ++f)
                    mean += seen[f][i] / count;
                EXPECT_NEAR(average.sum()[i], mean, 1e-4)
                    << c.frames << " frames, update " << update << ", value " << i;
                EXPECT_EQ(average.newest()[i], residual[i] / count);
            }
        }
    }
}

}  // namespace
