#pragma once
// The render side's steps on the audio client: filling what the buffer has room for,
// and the start, which hands the device a full buffer before the clock runs.

#include <audioclient.h>

#include <cstddef>
#include <optional>

#include "platform/audio.h"

namespace zv::audio::wasapi {

// Fills the free part of the buffer with the callback's data (silence without a
// callback) and hands it back. Answers the failure, if any.
std::optional<AudioError> fill_render_buffer(IAudioClient& client, IAudioRenderClient& render, UINT32 buffer_frames,
                                             std::size_t channels, OutputCallback& output);

// Starts the client; a render stream's buffer is filled first, so the device's first
// period is the callback's data and not what the buffer happened to hold.
std::optional<AudioError> start_audio_client(IAudioClient& client, IAudioRenderClient* render, UINT32 buffer_frames,
                                             std::size_t channels, OutputCallback& output);

}  // namespace zv::audio::wasapi
