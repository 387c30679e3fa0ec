#pragma once
// The public face of the default playback route.

#include "audio_route/default_route.h"
#include "audio_route/process_route_helper.h"
#include "audio_route/route_helper.h"
#include "audio_route/route_reply.h"
#include "audio_route/route_state.h"
#include "audio_route/saved_device_file.h"
