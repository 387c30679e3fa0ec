/*
 * Moves samples from the output callback into a render client: each fill measures the free room,
 * borrows that much, writes it and gives it back, and a start runs one such fill first.
 */
#include "platform/windows/wasapi/render_fill.h"

#include <algorithm>
#include <span>

#include "platform/windows/wasapi/wasapi_error.h"

namespace zv::audio::wasapi {

std::optional<AudioError> fill_render_buffer(IAudioClient& client, IAudioRenderClient& render, UINT32 buffer_frames,
                                             std::size_t channels, OutputCallback& output) {
  UINT32 padding = 0;
  HRESULT hr = client.GetCurrentPadding(&padding);
  if (FAILED(hr)) return wasapi_error_value(hr, "Failed to get current padding");
  // Padding is what still waits to be played: with a buffer of 480 frames and a padding of 160,
  // 320 frames are free, or 640 samples in stereo. The `min` keeps the unsigned subtraction from
  // wrapping.
  const UINT32 frames = buffer_frames - std::min(padding, buffer_frames);
  if (frames == 0) return std::nullopt;
  BYTE* data = nullptr;
  hr = render.GetBuffer(frames, &data);
  if (FAILED(hr)) return wasapi_error_value(hr, {});
  std::span<float> out(reinterpret_cast<float*>(data), std::size_t{frames} * channels);
  if (output) {
    output(out);
  } else {
    std::fill(out.begin(), out.end(), 0.0f);
  }
  // Gives back exactly the frames taken. The flags stay 0 because even silence was written as real
  // samples.
  hr = render.ReleaseBuffer(frames, 0);
  if (FAILED(hr)) return wasapi_error_value(hr, {});
  return std::nullopt;
}

std::optional<AudioError> start_audio_client(IAudioClient& client, IAudioRenderClient* render, UINT32 buffer_frames,
                                             std::size_t channels, OutputCallback& output) {
  // A null `render` means a capture stream, which has nothing to fill.
  if (render != nullptr) {
    if (auto failure = fill_render_buffer(client, *render, buffer_frames, channels, output)) return failure;
  }
  const HRESULT started = client.Start();
  if (FAILED(started)) return wasapi_error_value(started, "Failed to start audio client");
  return std::nullopt;
}

}  // namespace zv::audio::wasapi
