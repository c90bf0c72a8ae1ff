// The importer mode choice of the settings page and the three flags it stands for.
#include <gtest/gtest.h>

#include "zelHostPopup.h"

namespace {

TEST(ImporterMode, ChoiceAndFlagsMapBothWays) {
    const struct {
        int selection;
        bool disable, overrideAdobe, disableAutomaticOverride;  // after applying to all-true flags
    } apply[] = {{0, false, true, true}, {1, false, false, false}, {2, false, false, true}, {3, true, true, true},
                 {-1, true, true, true}};
    for (const auto& c : apply) {
        ZelUserConfig config;
        config.disable = config.overrideAdobe = config.disableAutomaticOverride = true;
        applyImporterMode(c.selection, config);
        EXPECT_EQ(config.disable, c.disable) << c.selection;
        EXPECT_EQ(config.overrideAdobe, c.overrideAdobe) << c.selection;
        EXPECT_EQ(config.disableAutomaticOverride, c.disableAutomaticOverride) << c.selection;
        if (c.selection >= 0) {
            EXPECT_EQ(importerModeOf(config), c.selection);
        }
    }
}

}  // namespace
