#ifndef SDK_BRAIDNETSDK_H_
#define SDK_BRAIDNETSDK_H_

// The service client: the handle, the result records and every call.
#include "sdk/connectioncalls.h"
#include "sdk/generalcalls.h"
#include "sdk/networkcalls.h"
#include "sdk/sdkclient.h"
#include "sdk/sdkresult.h"
#include "sdk/settingscalls.h"
#include "sdk/sharingcalls.h"
#include "sdk/statecalls.h"
#include "sdk/statscalls.h"

#endif  // SDK_BRAIDNETSDK_H_
