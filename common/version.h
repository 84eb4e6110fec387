/* The one place that names the suite's version and build revision: the version
 * banners of all three programs and the internal-error line read them from here. */
#ifndef MVK_COMMON_VERSION_H
#define MVK_COMMON_VERSION_H

#define MVK_VERSION_MAJOR 7
#define MVK_VERSION_MINOR 0
#define MVK_VERSION_PATCH 30
#define MVK_VERSION "7.0.30"
#define MVK_REVISION "3505a066d90"
#define MVK_REVDATE "25 August 2026"
#define MVK_BUILD_DATE "Sep 25 2026"
#define MVK_BUILD_TIME "10:33:41"

#endif
