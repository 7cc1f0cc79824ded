#pragma once
// The wizard's steps and what the window shows on each.

namespace cleanse
{

/// The wizard's steps, in the order the forward button goes through them.
enum class WizardStep {
    LoadList = 0,  ///< before the supplier list is loaded
    Suppliers = 1, ///< the suppliers to retire
    Products = 2,  ///< the affected products
    Applied = 3,   ///< the cleanse started; only Close is left
};

/// What a step shows.
struct StepLook {
    const char *next; ///< the forward button's text
    const char *back; ///< the back button's text
    bool nextShown;
    bool suppliersShown;
    bool productsShown; ///< when there are products to show
};

/// What each step shows, in WizardStep order.
inline constexpr StepLook kStepLooks[] = {
    {"Load Ovrel Supplier File", "Close", true, false, false},
    {"Check Affected Products", "Back", true, true, false},
    {"Start Processing", "Back", true, false, true},
    {"Start Processing", "Close", false, false, false},
};

/// What `step` shows.
constexpr const StepLook &stepLook(WizardStep step)
{
    return kStepLooks[int(step)];
}

} // namespace cleanse
