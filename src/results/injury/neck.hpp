// Neck criteria: Nij from the upper-neck loads and NIC from the relative
// acceleration between the first thoracic vertebra and the head.
#pragma once

#include <span>

#include "platform/error.hpp"

namespace morvik::injury {

struct NijCriticals {
    double fzc_te;  // tension (positive)
    double fzc_co;  // compression (negative)
    double myc_fl;  // flexion (positive)
    double myc_ex;  // extension (negative)
};

// Moment about the occipital condyle M = my - fx * distance; each sample's
// Nij = M / (M > 0 ? myc_fl : myc_ex) + fz / (fz <= 0 ? fzc_co : fzc_te).
// The peak from 0; channels cut to the shortest.
double nij(std::span<const double> fx, std::span<const double> fz, std::span<const double> my, double distance,
           NijCriticals crit);

// NIC = v_rel^2 + 0.2 * a_rel with a_rel = a_t1 - a_head (m/s^2) and v_rel its
// running integral; the peak from -inf. An empty channel gives 0; a dt that
// is not a positive number is a usage error, and so is a NaN sample (within
// the common length): the integral would be unknown from there on.
Result<double> nic(std::span<const double> a_t1, std::span<const double> a_head, double dt);

}  // namespace morvik::injury
