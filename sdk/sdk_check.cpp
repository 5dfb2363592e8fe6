// Compiles the SDK header in both trees, so its layout asserts always run.
#include "sdk/sdk.h"
