#pragma once
// Kahan-Neumaier summation: a running total with the rounding error of every addition carried aside,
// so a money total comes out the same (to the last bit, in all but contrived cases) whatever order
// its amounts are read in.
#include <cmath>

namespace tovrell {

class CompensatedSum {
 public:
  void add(double value) {
    const double next = sum_ + value;
    if (std::fabs(sum_) >= std::fabs(value)) {
      compensation_ += (sum_ - next) + value;
    } else {
      compensation_ += (value - next) + sum_;
    }
    sum_ = next;
  }
  double total() const { return sum_ + compensation_; }

 private:
  double sum_ = 0.0;
  double compensation_ = 0.0;
};

}  // namespace tovrell
