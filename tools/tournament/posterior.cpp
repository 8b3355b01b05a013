/*
 * Estimates strengths from weighted wins between pairs, where the chance of one beating another is
 * the logistic of their difference and each strength has a normal prior around 0. Both public
 * estimates go through maximise, which climbs logPosterior by Newton steps. posteriorMode climbs
 * freely from zero; profileInterval starts from that mode and holds a linear combination of
 * strengths at trial values, looking on either side for the point where the best reachable log
 * posterior has dropped by a set amount.
 */
#include "tools/tournament/posterior.hpp"

#include <algorithm>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/tools/roots.hpp>
#include <cmath>
#include <cstdint>
#include <utility>

namespace flywild::tournament {

namespace {

constexpr int maxNewtonSteps = 200;
// A Newton step smaller than this in every strength ends the search: far
// below a thousandth of a rating point.
constexpr double converged = 1e-10;
// The bracket starts 0.5 wide, so 60 doublings reach about 6e17.
constexpr int maxBracketDoublings = 60;

using Matrix = std::vector<std::vector<double>>;

// log(1 / (1 + exp(-x))) without overflow.
double logLogistic(double x) {
  // Each branch takes exp of a number not above 0. At x = -1000, exp(-x) would be infinite, while
  // the second form gives -1000.
  return x >= 0 ? -std::log1p(std::exp(-x)) : x - std::log1p(std::exp(x));
}

double logistic(double x) {
  // The second form at x = 1000 would be infinity over infinity, hence the split by sign.
  return x >= 0 ? 1 / (1 + std::exp(-x)) : std::exp(x) / (1 + std::exp(x));
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Solves system * x = right by Gaussian elimination with partial pivoting;
// the systems here are symmetric and nonsingular.
std::vector<double> solve(Matrix system, std::vector<double> right) {
  // Both arguments are copies, because the elimination overwrites them.
  const std::size_t size = right.size();
  for (std::size_t column = 0; column < size; ++column) {
    std::size_t pivot = column;
    for (std::size_t row = column + 1; row < size; ++row) {
      // With a constraint the matrix has a zero in its last corner and is no longer positive
      // definite, so the diagonal cannot simply be relied on as pivot.
      if (std::abs(system[row][column]) > std::abs(system[pivot][column])) pivot = row;
    }
    // Rows move together with their right-hand side; columns stay put, so x comes out in the
    // original order.
    std::swap(system[column], system[pivot]);
    std::swap(right[column], right[pivot]);
    for (std::size_t row = column + 1; row < size; ++row) {
      const double factor = system[row][column] / system[column][column];
      if (factor == 0) continue;
      for (std::size_t k = column; k < size; ++k) system[row][k] -= factor * system[column][k];
      right[row] -= factor * right[column];
    }
  }
  std::vector<double> x(size);
  // Tests before it decrements, so the unsigned index runs from size - 1 down to 0 without
  // wrapping.
  for (std::size_t row = size; row-- > 0;) {
    double sum = right[row];
    for (std::size_t k = row + 1; k < size; ++k) sum -= system[row][k] * x[k];
    x[row] = sum / system[row][row];
  }
  return x;
}

// The maximum of the log posterior over strengths with combination .
// strength == target (no constraint when combination is empty), by Newton's
// method with halving steps, from start. Returns the maximum's strengths.
std::vector<double> maximise(const PairWeights& data, double priorDeviation,
                             std::vector<double> strength, const std::vector<double>& combination,
                             double target) {
  const std::size_t count = strength.size();
  const bool constrained = !combination.empty();
  if (constrained) {
    // Moves the start along combination until it meets the constraint. For combination {1, -1},
    // strengths {0, 0} and target 1 the shift is 0.5, giving {0.5, -0.5}. A combination of zeros
    // would divide by zero.
    const double shift = (target - dot(combination, strength)) / dot(combination, combination);
    for (std::size_t i = 0; i < count; ++i) strength[i] += shift * combination[i];
  }
  const double precision = 1 / (priorDeviation * priorDeviation);
  const std::size_t size = count + (constrained ? 1 : 0);
  double current = logPosterior(data, priorDeviation, strength);
  for (int step = 0; step < maxNewtonSteps; ++step) {
    // The gradient, and the negated Hessian (positive definite).
    std::vector<double> gradient(size, 0);
    Matrix curvature(size, std::vector<double>(size, 0));
    for (std::size_t i = 0; i < count; ++i) {
      gradient[i] = -strength[i] * precision;
      curvature[i][i] = precision;
      for (std::size_t j = 0; j < count; ++j) {
        const double meetings = data.won[i][j] + data.won[j][i];
        if (j == i || meetings == 0) continue;
        const double p = logistic(strength[i] - strength[j]);
        // Wins minus expected wins. At 3 wins to 1 and equal strengths, p is 0.5 and this adds 3 -
        // 4 * 0.5 = 1, while the curvature gains 4 * 0.25 = 1.
        gradient[i] += data.won[i][j] - meetings * p;
        curvature[i][i] += meetings * p * (1 - p);
        curvature[i][j] -= meetings * p * (1 - p);
      }
    }
    // The extra row and column carry a Lagrange multiplier. Their right-hand side is 0, so
    // combination . direction is 0 and a step of whatever length stays on the constraint.
    if (constrained) {
      for (std::size_t i = 0; i < count; ++i) {
        curvature[i][count] = combination[i];
        curvature[count][i] = combination[i];
      }
    }
    // With a constraint the last entry is the multiplier, which the loops up to count leave out.
    const std::vector<double> direction = solve(std::move(curvature), std::move(gradient));
    double length = 1;
    std::vector<double> next(count);
    double value = current;
    // A full Newton step can overshoot the peak, so it is halved until the value is no lower than
    // before.
    for (int halving = 0; halving < 60; ++halving, length /= 2) {
      for (std::size_t i = 0; i < count; ++i) next[i] = strength[i] + length * direction[i];
      value = logPosterior(data, priorDeviation, next);
      if (value >= current) break;
    }
    // Measures the step really taken, after halving, so it must come before strength is
    // overwritten.
    double largest = 0;
    for (std::size_t i = 0; i < count; ++i) {
      largest = std::max(largest, std::abs(next[i] - strength[i]));
    }
    if (value < current) break;  // no step up remains: the maximum, to rounding
    strength = next;
    current = value;
    if (largest < converged) break;
  }
  return strength;
}

}  // namespace

// Leaves out terms that do not depend on strength, so values are meaningful as differences for the
// same data and prior. Two strengths of 0 with 3 wins to 1 give 4 * log(1/2), about -2.77.
double logPosterior(const PairWeights& data, double priorDeviation,
                    const std::vector<double>& strength) {
  double sum = 0;
  for (std::size_t i = 0; i < strength.size(); ++i) {
    sum -= strength[i] * strength[i] / (2 * priorDeviation * priorDeviation);
    for (std::size_t j = 0; j < strength.size(); ++j) {
      if (j != i && data.won[i][j] > 0) {
        sum += data.won[i][j] * logLogistic(strength[i] - strength[j]);
      }
    }
  }
  return sum;
}

// The prior makes the function strictly concave, so there is a single maximum and starting from
// zeros does not decide where it lies. Wins alone fix just the differences between strengths; the
// prior also fixes their level.
std::vector<double> posteriorMode(const PairWeights& data, double priorDeviation) {
  return maximise(data, priorDeviation, std::vector<double>(data.won.size(), 0), {}, 0);
}

ProfileInterval profileInterval(const PairWeights& data, double priorDeviation,
                                const std::vector<double>& mode,
                                const std::vector<double>& combination, double level) {
  // Half the chi-squared quantile with one degree of freedom, as in a likelihood-ratio interval:
  // level 0.95 gives 3.84 / 2, about 1.92.
  const double drop =
      boost::math::quantile(boost::math::chi_squared_distribution<double>(1), level) / 2;
  const double peak = logPosterior(data, priorDeviation, mode);
  const double centre = dot(combination, mode);
  std::vector<double> warm = mode;
  // Positive inside the interval, negative outside; concave in target.
  const auto excess = [&](double target) {
    // Starts from the previous target's solution, which is usually near the new one and saves
    // Newton steps.
    warm = maximise(data, priorDeviation, warm, combination, target);
    return logPosterior(data, priorDeviation, warm) - (peak - drop);
  };
  const auto bound = [&](double side) {
    // Each side starts again from the mode, not from the far point the other side ended at.
    warm = mode;
    double inside = centre;
    // At the centre the constrained maximum is the mode itself, so the excess is drop without a
    // search. This relies on mode being the maximum for the same data and prior.
    double insideExcess = drop;
    double width = 0.5;
    double outside = centre + side * width;
    double outsideExcess = excess(outside);
    // Doubles the distance until the excess is no longer positive. A bound 1.7 from the centre is
    // passed at 0.5 and 1 and bracketed between 1 and 2.
    for (int doubling = 0; doubling < maxBracketDoublings && outsideExcess > 0; ++doubling) {
      inside = outside;
      insideExcess = outsideExcess;
      width *= 2;
      outside = centre + side * width;
      outsideExcess = excess(outside);
    }
    // No crossing was found within the doublings, so the farthest point tried is returned.
    if (outsideExcess > 0) return outside;
    std::uintmax_t iterations = 100;
    // The root finder needs its ends in ascending order, and on the low side the outside point is
    // the smaller one.
    const auto [a, b] = side < 0 ? std::pair{outside, inside} : std::pair{inside, outside};
    const auto [fa, fb] =
        side < 0 ? std::pair{outsideExcess, insideExcess} : std::pair{insideExcess, outsideExcess};
    // Ends when the bracket agrees to about 16 bits or the iterations run out; the call overwrites
    // iterations with the number used.
    const auto root = boost::math::tools::toms748_solve(
        excess, a, b, fa, fb, boost::math::tools::eps_tolerance<double>(16), iterations);
    return (root.first + root.second) / 2;
  };
  ProfileInterval interval;
  interval.value = centre;
  interval.low = bound(-1);
  interval.high = bound(1);
  return interval;
}

}  // namespace flywild::tournament
