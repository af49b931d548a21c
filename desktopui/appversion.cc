/*
 * The application's version, build, GApplication identifier and log name.
 */
#include "desktopui/appversion.h"

const char* const kAppVersion = "17.0.2";
const char* const kAppBuildNumber = "12938";
const char* const kAppId = "net.braidnet.Braidnet";
const char* const kLogName = "ZuzazuzeZA";
