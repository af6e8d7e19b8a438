/*
 * Sizes the popup in logical units, turns those sizes into physical pixels with the window's scale
 * factor, and keeps the window inside the work area of its monitor. apply_glint_size_for_phase
 * picks a size from the phase and passes it to fit_glint_window. It keeps the current height
 * instead when the phase allows a fitted height and the width is still the expanded width.
 * fit_glint_window resizes only when the physical size differs, then clamps the position. A
 * missing scale factor counts as 1, and a missing monitor or position leaves the window where it
 * is.
 */
#include "glint/popup_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tallowby::glint {

using platform::kGlintWindow;
using platform::PhysicalPosition;
using platform::PhysicalSize;

namespace {

// An expanded popup keeps its fitted height only while its width is this close to 380.
constexpr double kWidthTolerance = 1.0;
// Clamped coordinates stop here, so the 64-bit sum of the area start and the room always converts
// back to a 32-bit coordinate.
constexpr std::int64_t kMaxCoordinate = std::numeric_limits<std::int32_t>::max();

double scale_or_one(const platform::AppHost& host) { return host.scale_factor(kGlintWindow).value_or(1.0); }

// Logical to physical: rounded half away from zero, kept inside the unsigned 32-bit range.
std::uint32_t to_physical(double logical, double scale) {
  // For example, 88 logical at scale 1.25 gives 110, and 380 at 1.5 gives 570.
  const double rounded = std::round(logical * scale);
  // Negative products, zero and NaN all give 0, because a NaN compared with 0 is false.
  if (!(rounded > 0)) return 0;
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(rounded);
}

// The current position moved just far enough for a window of `size` to lie inside `area`;
// a window larger than the area goes to its left or top edge.
std::int32_t clamp_axis(std::int32_t current, std::int32_t area_start, std::uint32_t area_length,
                        std::uint32_t window_length) {
  // Example: an area starting at 0 and 1920 wide with a window 380 wide gives a room of 1540, so x
  // 1800 moves to 1540 and x -20 to 0; a window 2000 wide has no room and goes to 0.
  const std::int64_t room = std::max<std::int64_t>(0, std::int64_t{area_length} - std::int64_t{window_length});
  const std::int64_t limit = std::min(kMaxCoordinate, std::int64_t{area_start} + room);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(current, area_start, limit));
}

void keep_inside_work_area(platform::AppHost& host, PhysicalSize window_size) {
  std::optional<platform::Monitor> monitor = host.current_monitor(kGlintWindow);
  // When the window's own monitor is unknown, the primary monitor's work area is used.
  if (!monitor) monitor = host.primary_monitor();
  if (!monitor) return;
  const std::optional<PhysicalPosition> current = host.outer_position(kGlintWindow);
  if (!current) return;
  const PhysicalPosition moved{
      clamp_axis(current->x, monitor->work_area_position.x, monitor->work_area_size.width, window_size.width),
      clamp_axis(current->y, monitor->work_area_position.y, monitor->work_area_size.height, window_size.height)};
  // The window moves only when a clamp changed a coordinate; the result of the move is ignored.
  if (moved != *current) (void)host.set_window_position(kGlintWindow, moved);
}

}  // namespace

bool popup_window_exists(const platform::AppHost& host) { return host.scale_factor(kGlintWindow).has_value(); }

double clamp_fitted_height(double height) { return std::min(kFittedHeightMax, std::max(kFittedHeightMin, height)); }

void apply_glint_size_for_phase(platform::AppHost& host, GlintPhase phase) {
  if (const std::optional<PhysicalSize> inner = host.inner_size(kGlintWindow)) {
    const double scale = scale_or_one(host);
    // The physical size is divided back into logical units with the same scale used for sizing.
    const double logical_width = inner->width / scale;
    const double logical_height = inner->height / scale;
    // Example: an inner size of 570 x 300 at scale 1.5 is 380 x 200 logical, so the 200 height is
    // kept after clamping into 152 to 300; a width of 379.5 would still pass the tolerance.
    if (keeps_fitted_height(phase) && std::isfinite(logical_height) &&
        std::abs(logical_width - kExpandedWidth) < kWidthTolerance) {
      fit_glint_window(host, kExpandedWidth, clamp_fitted_height(logical_height));
      return;
    }
  }
  if (is_expanded(phase)) {
    fit_glint_window(host, kExpandedWidth, kExpandedHeight);
  } else {
    fit_glint_window(host, kCompactSize, kCompactSize);
  }
}

void fit_glint_window(platform::AppHost& host, double logical_width, double logical_height) {
  const double scale = scale_or_one(host);
  const PhysicalSize target{to_physical(logical_width, scale), to_physical(logical_height, scale)};
  const std::optional<PhysicalSize> inner = host.inner_size(kGlintWindow);
  // The comparison is in physical pixels, but the host is given logical units, so equal sizes
  // cause no resize call.
  if (!inner || *inner != target) (void)host.set_window_size(kGlintWindow, logical_width, logical_height);
  // The outer size, frame included, is what must fit the work area; the target size stands in when
  // the host cannot report it.
  keep_inside_work_area(host, host.outer_size(kGlintWindow).value_or(target));
}

}  // namespace tallowby::glint
