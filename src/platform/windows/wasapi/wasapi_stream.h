#pragma once
// A shared-mode, event-driven 32-bit float stream on one endpoint. The stream's
// thread opens the endpoint, runs the data and error callbacks and is joined when
// the stream is dropped; every audio-system object of the stream lives on it.

#include <memory>
#include <string>

#include "platform/audio.h"

namespace zv::audio::wasapi {

zv::Expected<std::unique_ptr<Stream>, AudioError> build_wasapi_stream(const std::wstring& endpoint_id,
                                                                      Direction direction, const StreamRequest& request,
                                                                      InputCallback input, OutputCallback output,
                                                                      ErrorCallback error);

}  // namespace zv::audio::wasapi
