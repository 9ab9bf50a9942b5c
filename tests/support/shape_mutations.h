// Copies of a valid weight file with one shape-giving record changed: an int of the framing, the
// length of a vector, or the rows, columns or count of a matrix list, written in front of the
// file's own records (the first record of a name wins). Some mutations keep the shape, so a
// set of them holds both models that can run and models that cannot.
#pragma once

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "weight-writer/weight_writer.h"
#include "weights/weight.h"

namespace test_support {

namespace detail {

inline std::vector<float> values(std::size_t n, std::mt19937& gen) {
    std::uniform_real_distribution<float> dist(0.05f, 0.2f);  // never 0 (SD divides)
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(gen);
    return v;
}

// n changed a little, or kept.
inline std::int64_t nudge(std::int64_t n, std::mt19937& gen) {
    switch (std::uniform_int_distribution<int>(0, 6)(gen)) {
        case 0:
            return n - 1;
        case 1:
            return n + 1;
        case 2:
            return n * 2;
        case 3:
            return n / 2;
        case 4:
            return 0;
        default:
            return n;
    }
}

inline weight_writer::Matrix matrix(std::int64_t rows, std::int64_t cols, std::mt19937& gen) {
    const auto r = static_cast<std::int32_t>(rows < 0 ? 0 : rows);
    const auto c = static_cast<std::int32_t>(cols < 0 ? 0 : cols);
    return {r, c, values(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), gen)};
}

}  // namespace detail

// model: the bytes of a valid weight file of version 0.0.3 to 0.0.5.
inline std::string mutateShape(const std::string& model, std::mt19937& gen) {
    using detail::nudge;
    NUVEL::WEIGHTS::Weight w;
    std::istringstream in(model, std::ios::binary);
    if (!w.load(in))
        return model;
    weight_writer::WeightWriter out;
    const char* ints[] = {"Step",       "FrameLength", "CoefficientNumber",
                          "FiltrBegin", "FiltrEnd",    "PreviewFrames"};
    const char* vectors[] = {"MU", "SD", "BaesGRU"};
    const char* lists[] = {"BaesNonLinear", "BaesLinear"};
    const char* matrices[] = {"WeightNonLinear", "WeightLinear"};
    switch (std::uniform_int_distribution<int>(0, 4)(gen)) {
        case 0: {
            const char* key = ints[std::uniform_int_distribution<int>(0, 5)(gen)];
            const auto value = w.values.get<int>(key);
            if (!value)
                return model;
            out.intRecord(key, static_cast<std::int32_t>(nudge(*value, gen)));
            break;
        }
        case 1: {
            const char* key = vectors[std::uniform_int_distribution<int>(0, 2)(gen)];
            if (!w.values.get<std::vector<float>>(key))
                return model;
            const auto n =
                static_cast<std::int64_t>(w.getReference<std::vector<float>>(key).size());
            out.vectorRecord(key, detail::values(static_cast<std::size_t>(nudge(n, gen)), gen));
            break;
        }
        case 2: {
            const char* key = lists[std::uniform_int_distribution<int>(0, 1)(gen)];
            const auto found = w.values.get<std::vector<std::vector<float>>>(key);
            if (!found || found->empty())
                return model;
            std::vector<std::vector<float>> list = *found;
            auto& v = list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(gen)];
            v = detail::values(
                static_cast<std::size_t>(nudge(static_cast<std::int64_t>(v.size()), gen)), gen);
            out.vectorsRecord(key, list);
            break;
        }
        case 3: {
            const char* key = matrices[std::uniform_int_distribution<int>(0, 1)(gen)];
            const auto found = w.values.get<std::vector<NUVEL::CONTAINERS::Matrix>>(key);
            if (!found)
                return model;
            std::vector<weight_writer::Matrix> list;
            for (const auto& m : *found)
                list.push_back(detail::matrix(static_cast<std::int64_t>(m.rows),
                                              static_cast<std::int64_t>(m.cols), gen));
            if (list.empty())
                return model;
            auto& m = list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(gen)];
            if (std::uniform_int_distribution<int>(0, 1)(gen) == 0)
                m = detail::matrix(nudge(m.rows, gen), m.cols, gen);
            else
                m = detail::matrix(m.rows, nudge(m.cols, gen), gen);
            if (std::uniform_int_distribution<int>(0, 5)(gen) == 0)
                list.pop_back();
            out.matricesRecord(key, list);
            break;
        }
        default: {
            if (!w.values.get<NUVEL::CONTAINERS::Matrix>("WeightGRU"))
                return model;
            const auto& g = w.getReference<NUVEL::CONTAINERS::Matrix>("WeightGRU");
            out.matrixRecord("WeightGRU",
                             detail::matrix(nudge(static_cast<std::int64_t>(g.rows), gen),
                                            nudge(static_cast<std::int64_t>(g.cols), gen), gen));
            break;
        }
    }
    return out.bytes() + model;
}

}  // namespace test_support
