// Benchmarks print each figure for bench/run's table as one tab-separated
// line beginning "figure" (the same line as bench/figure.sh's `figure`);
// their other output stays as it is.
#pragma once

#include <string>

#include <fmt/core.h>

namespace brimol::bench {

// `value` and `referenceValue` carry their units ("12.3 ms"); `ratio` is
// figure / reference ("-" without a reference); `target` is what the ratio
// or value should be ("≤ 2", "0", "-" for none).
inline void printFigure(const std::string& name, const std::string& value, const std::string& reference,
                        const std::string& referenceValue, const std::string& ratio, const std::string& target) {
  fmt::print("figure\t{}\t{}\t{}\t{}\t{}\t{}\n", name, value, reference, referenceValue, ratio, target);
}

}  // namespace brimol::bench
