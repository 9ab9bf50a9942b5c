// One layer of the mask networks, y = b + A^T x, at the shapes of the shipped model (input 352,
// width 96, 128 bands) and of a small one (input 144, width 64, 80 bands): OpenBLAS's sgemv
// against the row-sum loop.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <random>
#include <vector>

#include "utils/row_sum.h"

namespace {

struct Layer {
    Layer(std::size_t r, std::size_t c) : rows(r), cols(c), A(r * c), x(r), b(c), y(c) {
        std::mt19937 gen(3);
        std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
        for (float& v : A)
            v = dist(gen);
        for (float& v : x)
            v = dist(gen);
        for (float& v : b)
            v = dist(gen);
    }
    std::size_t rows, cols;
    std::vector<float> A, x, b, y;
};

void BM_LayerSgemv(benchmark::State& state) {
    Layer l(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        l.y = l.b;
        cblas_sgemv(CblasRowMajor, CblasTrans, static_cast<int>(l.rows), static_cast<int>(l.cols),
                    1.0f, l.A.data(), static_cast<int>(l.cols), l.x.data(), 1, 1.0f, l.y.data(), 1);
        benchmark::DoNotOptimize(l.y.data());
        benchmark::ClobberMemory();
    }
}

void BM_LayerRowSum(benchmark::State& state) {
    Layer l(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        l.y = l.b;
        NUVEL::UTILS::addRowSum(l.A.data(), l.rows, l.cols, l.x.data(), l.y.data());
        benchmark::DoNotOptimize(l.y.data());
        benchmark::ClobberMemory();
    }
}

void shapes(benchmark::internal::Benchmark* b) {
    for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{
             {352, 96}, {96, 96}, {96, 128}, {144, 64}, {64, 64}, {64, 80}, {512, 256}})
        b->Args({rows, cols});
}

BENCHMARK(BM_LayerSgemv)->Apply(shapes);
BENCHMARK(BM_LayerRowSum)->Apply(shapes);

}  // namespace
