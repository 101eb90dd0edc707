/*
 * Checks that the catalogue's module record reports exactly twelve effects.
 */
#include <gtest/gtest.h>
#include "module/catalogue.h"
TEST(Catalogue, HasTwelveRows) { EXPECT_EQ(qfx::g_moduleInfo.effectCount, 12); }
