// The popup window's sizes and its place inside the usable area of its monitor. Everything here
// runs on the main thread, where the host answers window operations.
#pragma once

#include "glint/controller.h"
#include "platform/app_host.h"

namespace tallowby::glint {

// Sizes in logical units.
inline constexpr double kCompactSize = 88;
inline constexpr double kExpandedWidth = 380;
inline constexpr double kExpandedHeight = 300;
inline constexpr double kFittedHeightMin = 152;
inline constexpr double kFittedHeightMax = kExpandedHeight;

// The host answers every query about a window it does not have with nothing.
bool popup_window_exists(const platform::AppHost& host);

void apply_glint_size_for_phase(platform::AppHost& host, GlintPhase phase);
// Sizes the popup to `width` x `height` logical units (only when its size differs) and moves it
// back inside the work area of its monitor when it lies partly outside.
void fit_glint_window(platform::AppHost& host, double logical_width, double logical_height);

// A fitted height between the smallest and the largest the popup takes.
double clamp_fitted_height(double height);

}  // namespace tallowby::glint
