#ifndef DESKTOPUI_APPVERSION_H_
#define DESKTOPUI_APPVERSION_H_

// The application's version and build number.
extern const char* const kAppVersion;      // "17.0.2"
extern const char* const kAppBuildNumber;  // "12938"
// The GApplication identifier, the same in every build of the application.
extern const char* const kAppId;
// Program name of the log files.
extern const char* const kLogName;  // "ZuzazuzeZA"

#endif  // DESKTOPUI_APPVERSION_H_
