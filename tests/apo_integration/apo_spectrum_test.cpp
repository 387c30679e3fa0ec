/*
 * Feeds hand-built spectrum files to `get_apo_spectrum` and compares the whole JSON answer with
 * text put together separately. `spectrum_bytes` and `expected_json` describe the same bands, one
 * as file bytes and one as JSON, so a change to the band values must be made in both. Further
 * tests use a named pipe to see how far the command reads, and a path where no file exists.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cstring>
#include <limits>

#include "apo_fixture.h"

namespace zv::testing {
namespace {

// Writes the lowest byte first by shifting, so the layout does not depend on the machine's own
// byte order.
void put_float(std::string& bytes, std::size_t offset, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// A spectrum file of `size` bytes (at least 16): sample rate, peak, band i at
// -(i / 4); what lies beyond the 256 bands is garbage.
std::string spectrum_bytes(std::size_t size, float peak) {
  std::string bytes(size, '\x7f');
  put_float(bytes, 4, 48000.0f);
  put_float(bytes, 8, peak);
  // Band 255 ends at 16 + 4 * 255 + 4 = 1040, so a file of 1039 bytes lacks its last band.
  for (std::size_t band = 0; band < 256 && 16 + 4 * band + 4 <= size; ++band) {
    // Band 0 is set apart because negating 0.0f would store a negative zero.
    put_float(bytes, 16 + 4 * band, band == 0 ? 0.0f : -static_cast<float>(band) / 4.0f);
  }
  return bytes;
}

// The answer written by hand: bands 0, -0.25, -0.5, ... in input and output.
std::string expected_json(const char* peak_db) {
  std::string bands = "[";
  for (int band = 0; band < 256; ++band) {
    if (band) bands += ",";
    // Band 5, for example, has whole 1 and quarters 1 and is written as -1.25, matching -(5 / 4)
    // in the file.
    const int quarters = band % 4;
    const int whole = band / 4;
    if (band == 0) {
      bands += "0.0";
    } else {
      bands += "-" + std::to_string(whole) +
               (quarters == 0   ? ".0"
                : quarters == 1 ? ".25"
                : quarters == 2 ? ".5"
                                : ".75");
    }
  }
  bands += "]";
  // Input and output are equal band by band, so each difference is zero.
  std::string zeros = "[";
  for (int band = 0; band < 256; ++band) zeros += band ? ",0.0" : "0.0";
  zeros += "]";
  return R"({"running":true,"sampleRate":48000.0,"input":)" + bands + R"(,"output":)" + bands + R"(,"difference":)" +
         zeros + R"(,"peakDb":)" + peak_db + "}";
}

TEST_F(ApoFixture, SpectrumFileSizesAndPeaks) {
  struct Case {
    std::size_t size;
    float peak;
    std::string answer;
  };
  // The peak is turned into decibels as 20 * log10: 1.0 gives 0 and 0.1 gives -20. Zero, negative
  // and NaN peaks, which have no usable logarithm, give the floor of -120.
  const Case cases[] = {
      {1039, 1.0f, error(R"("APO 频谱数据尚未就绪")").json},
      {0, 1.0f, error(R"("APO 频谱数据尚未就绪")").json},
      {1040, 1.0f, expected_json("0.0")},
      {1100, 1.0f, expected_json("0.0")},
      {1040, 0.0f, expected_json("-120.0")},
      {1040, -1.0f, expected_json("-120.0")},
      {1040, std::numeric_limits<float>::quiet_NaN(), expected_json("-120.0")},
      {1040, 0.1f, expected_json("-20.0")},
  };
  for (const Case& c : cases) {
    // Below 16 bytes there is no room for the sample rate and peak that `spectrum_bytes` always
    // writes.
    std::string bytes = c.size >= 16 ? spectrum_bytes(c.size, c.peak) : std::string(c.size, '\0');
    write_bytes(paths.spectrum_file, bytes);
    const shell::Reply reply = call("get_apo_spectrum");
    EXPECT_EQ(reply.json, c.answer) << c.size << " " << c.peak;
    EXPECT_EQ(reply.kind == shell::Reply::Kind::error, c.size < 1040) << c.size;
  }
}

// A writer that keeps the file open after the 1040 bytes: a reader that wanted
// the whole file would wait for the end until the writer gives up.
TEST_F(ApoFixture, SpectrumReadStopsAfterTheBytesItUses) {
  // Opening a named pipe waits for the other side, which is why the writer needs a thread of its
  // own.
  ASSERT_EQ(::mkfifo(paths.spectrum_file.c_str(), 0600), 0);
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;
  bool gave_up = false;
  std::thread writer([&] {
    std::ofstream out(paths.spectrum_file, std::ios::binary);
    const std::string bytes = spectrum_bytes(1040, 1.0f);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    std::unique_lock<std::mutex> lock(mutex);
    // `wait_for` returns false only if the 60 seconds pass without an answer, so a reader waiting
    // for the end fails the test instead of hanging it.
    gave_up = !changed.wait_for(lock, std::chrono::seconds(60), [&] { return answered; });
  });
  const shell::Reply reply = call("get_apo_spectrum");
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex so that the writer cannot miss the change between its check and its
    // wait.
    answered = true;
  }
  changed.notify_all();
  // `gave_up` is read only after the join, once the writer is done with it.
  writer.join();
  EXPECT_FALSE(gave_up);
  EXPECT_EQ(reply, result(expected_json("0.0")));
}

// The fixture names the spectrum file but does not create it.
TEST_F(ApoFixture, MissingSpectrumFileGivesTheSystemText) {
  EXPECT_EQ(call("get_apo_spectrum"), error(R"x("No such file or directory (os error 2)")x"));
}

}  // namespace
}  // namespace zv::testing
