#pragma once
// A 32-bit float stream on one sink or source, on its own connection and main
// loop. The data callback runs on that loop's thread; so does the error
// callback, for an overrun or underrun, a removed device or a lost server.

#include <memory>
#include <string>

#include "platform/audio.h"

namespace zv::audio::pulse {

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pulse_input_stream(const std::string& client_name,
                                                                           const std::string& source,
                                                                           const StreamRequest& request,
                                                                           InputCallback data, ErrorCallback error);

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pulse_output_stream(const std::string& client_name,
                                                                            const std::string& sink,
                                                                            const StreamRequest& request,
                                                                            OutputCallback data, ErrorCallback error);

}  // namespace zv::audio::pulse
