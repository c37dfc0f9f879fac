// The screen grabber and the frame-grab loop without a display server: the framebuffer is an
// XWD file written by the test, and the loop runs over grab functions of the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/MediaClock.h"
#include "platform/video/Framebuffer.h"
#include "recorder/TDScreen.h"
#include "recorder/TDVideoCapture.h"
#include "recorder/TDVideoCaptureScreen.h"
#include "tests/support/TestSupport.h"

using testing_support::LogCapture;
using testing_support::waitFor;

namespace {

// These are log lines of the grab loop. Tests count them exactly, so the wording must match to the
// character.
const std::string kGrabFailed = "Error: [_screen createCurrent] failed!";
const std::string kLag = "Video capture lag!!!";

// An environment variable set (or unset, for nullptr) while the object lives.
class ScopedEnv {
public:
    // The old value is read before the change, and the name is copied into name_, so the caller's
    // string need not outlive the object.
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back the value found at construction, or removes the variable if there was none then.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Bytes B, G, R, A of a pixel, as the value a little-endian 32-bit load gives.
uint32_t pattern(int x, int y) {
    // B is x, G is y, R is 0x40 and A is 0xff; for example, pattern(3, 2) is 0xff400203. An x or y
    // above 255 spills into the next byte, so the large displays below leave the pattern out.
    return 0xff000000u | (0x40u << 16) | (static_cast<uint32_t>(y) << 8) | static_cast<uint32_t>(x);
}

// Reads the four bytes at column x of row y, low byte first; the stride steps over any row
// padding.
uint32_t pixelAt(const uint8_t *base, size_t bytesPerRow, int x, int y) {
    const uint8_t *p = base + static_cast<size_t>(y) * bytesPerRow + static_cast<size_t>(x) * 4;
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

uint32_t pixelAt(const PixelBuffer &buffer, int x, int y) {
    return pixelAt(buffer.baseAddress(), buffer.bytesPerRow(), x, y);
}

// An XWD file as Xvfb writes it, with every field the reader looks at open to change.
struct Xwd {
    // By default this is a 4 x 3 display of pattern pixels with packed rows and a 3-entry colour
    // map.
    uint32_t width = 4;
    uint32_t height = 3;
    uint32_t bytesPerLine = 0;  // 0: 4 x width
    uint32_t ncolors = 3;
    std::string name = "Xvfb test:0.0";
    uint32_t version = 7;
    uint32_t format = 2;
    uint32_t bitsPerPixel = 32;
    uint32_t byteOrder = 0;
    uint32_t redMask = 0xff0000;
    size_t cut = 0;          // bytes left off the end
    size_t keep = SIZE_MAX;  // bytes kept at most
    // An empty function leaves every pixel byte zero.
    std::function<uint32_t(int, int)> pixel = pattern;

    uint32_t rowBytes() const { return bytesPerLine ? bytesPerLine : width * 4; }
    // 25 header words of 4 bytes make 100 bytes, followed by the name and its terminating zero.
    // The default 13-character name gives 114.
    uint32_t headerSize() const { return 100 + static_cast<uint32_t>(name.size()) + 1; }
    // Each colour map entry takes 12 bytes, so by default the pixels begin at 114 + 3 * 12 = 150.
    size_t pixelOffset() const { return headerSize() + size_t{ncolors} * 12; }

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        // Writes the most significant byte first: the header is big-endian, while the pixels below
        // are stored low byte first.
        auto put32 = [&](uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) {
                out.push_back(static_cast<uint8_t>(v >> shift));
            }
        };
        // The 25 header words. The literal ones are varied by no case here, and the window width
        // and height repeat the pixmap's.
        const uint32_t fields[25] = {
            headerSize(), version, format, 24, width,        height,     0,
            byteOrder,    32,      0,      32, bitsPerPixel, rowBytes(), 4,
            redMask,      0xff00,  0xff,   8,  256,          ncolors,    width,
            height,       0,       0,      0,
        };
        for (uint32_t field : fields) {
            put32(field);
        }
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
        // Colour map entries: nothing reads them. A map too large to be real is cut short.
        out.resize(std::min(pixelOffset(), out.size() + 256 * 12), 0x5c);
        const size_t pixelsStart = out.size();
        // The pixel area is zero-filled, so padding bytes at the end of each row stay zero.
        out.resize(pixelsStart + size_t{rowBytes()} * height, 0);
        if (pixel) {
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    const uint32_t v = pixel(static_cast<int>(x), static_cast<int>(y));
                    // The offset assumes each row holds width * 4 bytes, which every case that
                    // sets a pixel function keeps.
                    uint8_t *p = out.data() + pixelsStart + size_t{y} * rowBytes() + x * 4;
                    p[0] = static_cast<uint8_t>(v);
                    p[1] = static_cast<uint8_t>(v >> 8);
                    p[2] = static_cast<uint8_t>(v >> 16);
                    p[3] = static_cast<uint8_t>(v >> 24);
                }
            }
        }
        // cut drops bytes from the end, then keep caps the length. keep = 50 ends the file inside
        // the 100-byte header, and a cut larger than the file leaves it empty.
        out.resize(std::min(out.size() - std::min(cut, out.size()), keep));
        return out;
    }
};

// A private folder with a framebuffer file that PIVORA_FRAMEBUFFER names; the framebuffer way
// is chosen and no X server is reachable.
class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pivora-screen-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern then names a fresh folder for this test
        // alone.
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
        path_ = dir_ / "Xvfb_screen0";
        // The variable names the file before it exists; grabbers made later read whatever
        // showDisplay last wrote there.
        framebufferEnv_.emplace("PIVORA_FRAMEBUFFER", path_.c_str());
        // The tweak flag belongs to TDScreen as a whole, so it is saved, turned off to take the
        // framebuffer way, and restored in TearDown.
        tweak_ = TDScreen::useJailbreakTweak();
        TDScreen::setUseJailbreakTweak(false);
    }
    // Restores in reverse of SetUp's order: the flag, then the variable, then the folder.
    void TearDown() override {
        TDScreen::setUseJailbreakTweak(tweak_);
        framebufferEnv_.reset();
        std::filesystem::remove_all(dir_);
    }

    void showDisplay(const Xwd &xwd) { write(path_, xwd); }

    static void write(const std::filesystem::path &path, const Xwd &xwd) {
        // A new file each time, as a restarted display server makes: mappings of the old one
        // stay as they were.
        std::filesystem::remove(path);
        const std::vector<uint8_t> bytes = xwd.bytes();
        // The temporary stream closes the file at the end of this statement, before any grabber
        // opens it.
        std::ofstream(path, std::fstream::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    // Changes one pixel of the file in place, as the display server draws.
    void drawPixel(const Xwd &xwd, int x, int y, uint32_t value) {
        // Opening without O_TRUNC keeps the same file, unlike write(), so existing mappings of it
        // see the new bytes.
        const int fd = ::open(path_.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 24)};
        // The offset comes from the header's own layout, which holds while the colour map is not
        // cut short. Pixel (4, 2) of the 5 x 3 test lies at 205 + 2 * 32 + 16 = 285.
        const off_t at =
            static_cast<off_t>(xwd.pixelOffset() + size_t(y) * xwd.rowBytes() + size_t(x) * 4);
        EXPECT_EQ(pwrite(fd, bytes, 4, at), 4);
        close(fd);
    }

    std::filesystem::path dir_;
    std::filesystem::path path_;
    // An optional, so TearDown can restore the variable before the folder goes.
    std::optional<ScopedEnv> framebufferEnv_;
    bool tweak_ = false;
};

// --- The framebuffer file ---------------------------------------------------------------

using FramebufferFileTest = ScreenTest;

TEST_F(FramebufferFileTest, FindsThePixelsPastTheNameAndColourMapAndFollowsTheFile) {
    // A 20-character name and 7 map entries push the pixels to 121 + 84 = 205, and 32-byte rows
    // carry 12 padding bytes. A reader that assumed a fixed offset or width * 4 rows would read
    // the wrong bytes.
    Xwd xwd{.width = 5,
            .height = 3,
            .bytesPerLine = 5 * 4 + 12,
            .ncolors = 7,
            .name = "a longer window name"};
    showDisplay(xwd);
    std::string why;
    auto framebuffer = Framebuffer::open(path_.string(), &why);
    ASSERT_TRUE(framebuffer) << why;
    EXPECT_EQ(framebuffer->width(), 5);
    EXPECT_EQ(framebuffer->height(), 3);
    EXPECT_EQ(framebuffer->bytesPerRow(), 32u);

    SurfaceRef surface = framebuffer->layerDefaultSurface(0);
    ASSERT_TRUE(surface);
    // The test expects -1 here: the surface hands on no file descriptor.
    EXPECT_EQ(surface->fileDescriptor(), -1);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(pixelAt(surface->baseAddress(), surface->bytesPerRow(), x, y), pattern(x, y))
                << x << "," << y;
        }
    }
    // This pixel is written in place after the surface was made, so the surface must read the live
    // file, not a copy taken at open.
    drawPixel(xwd, 4, 2, 0xff123456);
    EXPECT_EQ(pixelAt(surface->baseAddress(), surface->bytesPerRow(), 4, 2), 0xff123456u);
    // Only layer 0 exists; any other index gives nothing.
    EXPECT_FALSE(framebuffer->layerDefaultSurface(1));
}

TEST_F(FramebufferFileTest, RefusesFilesNotLaidOutAsBgrxPixels) {
    struct Case {
        const char *what;
        Xwd xwd;
    };
    // Each case breaks one thing the reader checks. "pixels cut short" loses only the last byte of
    // the last row. In the last case, 0x40000000 pixels of 4 bytes need 2^32 bytes, beyond 32
    // bits, against 16-byte rows. Its empty pixel function keeps bytes() from writing past those
    // rows.
    const Case cases[] = {
        {"an empty file", Xwd{.keep = 0}},
        {"cut inside the header", Xwd{.keep = 50}},
        {"another file version", Xwd{.version = 6}},
        {"an XY pixmap", Xwd{.format = 1}},
        {"16 bits per pixel", Xwd{.bitsPerPixel = 16}},
        {"most significant byte first", Xwd{.byteOrder = 1}},
        {"red and blue exchanged", Xwd{.redMask = 0xff}},
        {"zero width", Xwd{.width = 0}},
        {"rows shorter than the pixels", Xwd{.bytesPerLine = 4 * 4 - 1}},
        {"pixels cut short", Xwd{.cut = 1}},
        {"a colour map past the end", Xwd{.ncolors = 0xffffffff}},
        {"a picture too large to count",
         Xwd{.width = 0x40000000, .height = 1, .bytesPerLine = 16, .pixel = {}}},
    };
    for (const Case &c : cases) {
        // The same path is rewritten for each case; write() removes the old file first.
        const auto path = dir_ / "bad";
        write(path, c.xwd);
        std::string why;
        EXPECT_FALSE(Framebuffer::open(path.string(), &why)) << c.what;
        // Every refusal must give a reason, not just an empty result.
        EXPECT_FALSE(why.empty()) << c.what;
    }
    std::string why;
    // For a missing file, the reason must name the path it tried.
    EXPECT_FALSE(Framebuffer::open((dir_ / "missing").string(), &why));
    EXPECT_NE(why.find("missing"), std::string::npos) << why;
}

// --- Geometry ---------------------------------------------------------------------------

struct GeometryCase {
    // The orientation code is passed to screenWithOrientaion and calcRotaionByOrientaion; width
    // and height are the expected frame size.
    int orientation;
    double width;  // of the frames
    double height;
    int frameOrientation;
    // The rotation is in degrees, the angle in radians, and rotateTag is what
    // calcRotaionByOrientaion returns for the code.
    int rotation;
    bool turned;
    double tx;
    double ty;
    double angle;
    int rotateTag;
};

void expectGeometry(const TDScreen &screen, const GeometryCase &c) {
    SCOPED_TRACE("orientation code " + std::to_string(c.orientation));
    EXPECT_EQ(screen.size().width, c.width);
    EXPECT_EQ(screen.size().height, c.height);
    EXPECT_EQ(screen.orientation(), c.frameOrientation);
    EXPECT_EQ(screen.rotation(), c.rotation);
    EXPECT_EQ(static_cast<bool>(screen.ciContext()), c.turned);
    const AffineTransform &t = screen.transform();
    // The identity moved by (tx, ty), then turned by the angle.
    EXPECT_NEAR(t.a, std::cos(c.angle), 1e-9);
    EXPECT_NEAR(t.b, std::sin(c.angle), 1e-9);
    EXPECT_NEAR(t.c, -std::sin(c.angle), 1e-9);
    EXPECT_NEAR(t.d, std::cos(c.angle), 1e-9);
    EXPECT_NEAR(t.tx, c.tx, 1e-9);
    EXPECT_NEAR(t.ty, c.ty, 1e-9);
    EXPECT_EQ(TDScreen::calcRotaionByOrientaion(c.orientation), c.rotateTag);
}

using GeometryTest = ScreenTest;

TEST_F(GeometryTest, APortraitScreenTurnsByTheTable) {
    // Only the size matters here, so the pixels are left zero.
    showDisplay(Xwd{.width = 640, .height = 1136, .pixel = {}});
    constexpr double pi = std::numbers::pi;
    const GeometryCase cases[] = {
        {0, 640, 1136, 1, 0, false, 0, 0, 0, 0},
        {1, 640, 1136, 1, 0, false, 0, 0, 0, 0},
        {2, 1136, 640, 2, -90, true, 0, 640, -pi / 2, 90},
        {3, 1136, 640, 3, 90, true, 1136, 0, pi / 2, 270},
        {4, 640, 1136, 4, 180, true, 640, 1136, pi, 180},
        // Codes outside the table leave the picture as the display shows it.
        {5, 640, 1136, 1, 0, false, 0, 0, 0, 0},
        {-1, 640, 1136, 1, 0, false, 0, 0, 0, 0},
    };
    for (const GeometryCase &c : cases) {
        auto screen = TDScreen::screenWithOrientaion(c.orientation);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->originalSize().width, 640);
        EXPECT_EQ(screen->originalSize().height, 1136);
        // Reported as 1 for a display taller than it is wide.
        EXPECT_EQ(screen->originalOrientaion(), 1);
        expectGeometry(*screen, c);
    }
}

TEST_F(GeometryTest, ALandscapeOrSquareScreenCountsAsWider) {
    constexpr double pi = std::numbers::pi;
    showDisplay(Xwd{.width = 1136, .height = 640, .pixel = {}});
    const GeometryCase landscape[] = {
        {1, 640, 1136, 1, 90, true, 640, 0, pi / 2, 270},
        {2, 1136, 640, 2, 0, false, 0, 0, 0, 0},
        {3, 1136, 640, 3, 180, true, 1136, 640, pi, 180},
        {4, 640, 1136, 4, -90, true, 0, 1136, -pi / 2, 90},
    };
    for (const GeometryCase &c : landscape) {
        auto screen = TDScreen::screenWithOrientaion(c.orientation);
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->originalOrientaion(), 2);
        expectGeometry(*screen, c);
    }

    // With equal sides the display counts as landscape: code 2 stays upright and code 1 turns.
    showDisplay(Xwd{.width = 200, .height = 200, .pixel = {}});
    auto square = TDScreen::screenWithOrientaion(2);
    ASSERT_TRUE(square);
    EXPECT_EQ(square->originalOrientaion(), 2);
    expectGeometry(*square, {2, 200, 200, 2, 0, false, 0, 0, 0, 0});
    expectGeometry(*TDScreen::screenWithOrientaion(1),
                   {1, 200, 200, 1, 90, true, 200, 0, pi / 2, 270});
}

TEST_F(GeometryTest, AnUnknownDisplayCodeIsLoggedAndNotTurned) {
    LogCapture log;
    AffineTransform transform;
    // tx and rotation start away from their reset values, so the checks show both outputs are
    // overwritten, not merely left alone.
    transform.tx = 5;
    int32_t rotation = 7;
    EXPECT_FALSE(TDScreenCalcTransform(3, 1, 640, 1136, &transform, &rotation));
    EXPECT_TRUE(transform.isIdentity());
    EXPECT_EQ(rotation, 0);
    EXPECT_EQ(log.count("TODO: Your divice is in NEW surface mode!"), 1);
}

TEST_F(GeometryTest, NoScreenGivesNoGrabberAndNoTurn) {
    // The render server's screen, with no server to ask.
    ScopedEnv noDisplay("DISPLAY", nullptr);
    TDScreen::setUseJailbreakTweak(true);
    LogCapture log;
    EXPECT_FALSE(TDScreen::screenWithOrientaion(3));
    EXPECT_EQ(TDScreen::calcRotaionByOrientaion(3), 0);
    // Each of the two calls above logs an allocation line, though neither yields a usable grabber.
    EXPECT_EQ(log.count("SCREEN CAPTURE ALLOC."), 2);
}

TEST_F(GeometryTest, AGrabberLogsItsMakingAndRelease) {
    showDisplay(Xwd{});
    LogCapture log;
    // Computing the tag makes a temporary grabber: exactly ALLOC then DEALLOC, in that order, and
    // nothing else.
    TDScreen::calcRotaionByOrientaion(4);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"SCREEN CAPTURE ALLOC.", "TDScreen DEALLOC!"}));
}

// --- Grabbing and turning ---------------------------------------------------------------

using GrabTest = ScreenTest;

TEST_F(GrabTest, EachCodeTurnsTheDisplaysPixelsAsItsTransformSays) {
    // Tall, wide and square displays, so every code meets each shape.
    const Xwd displays[] = {Xwd{.width = 3, .height = 5}, Xwd{.width = 5, .height = 3},
                            Xwd{.width = 4, .height = 4}};
    for (const Xwd &display : displays) {
        showDisplay(display);
        for (int code = 0; code <= 4; ++code) {
            SCOPED_TRACE(std::to_string(display.width) + " x " + std::to_string(display.height) +
                         ", code " + std::to_string(code));
            auto screen = TDScreen::screenWithOrientaion(code);
            ASSERT_TRUE(screen);
            PixelBufferRef frame = screen->createCurrent();
            ASSERT_TRUE(frame);
            ASSERT_EQ(frame->width(), static_cast<int>(screen->size().width));
            ASSERT_EQ(frame->height(), static_cast<int>(screen->size().height));
            // Each pixel's centre, in coordinates with y going up, goes where the transform
            // takes it.
            const AffineTransform &t = screen->transform();
            for (int y = 0; y < static_cast<int>(display.height); ++y) {
                for (int x = 0; x < static_cast<int>(display.width); ++x) {
                    // Pixel centres keep floor away from cell edges. On the 3 x 5 display with
                    // code 2, pixel (0, 0) has centre (0.5, 4.5), which maps to (4.5, 2.5). That
                    // is column 4 and row 3 - 1 - 2 = 0 of the 5 x 3 frame: its top-right corner.
                    const double cx = x + 0.5;
                    const double cy = display.height - y - 0.5;
                    const double mx = t.a * cx + t.c * cy + t.tx;
                    const double my = t.b * cx + t.d * cy + t.ty;
                    const int column = static_cast<int>(std::floor(mx));
                    // Converts the y-up coordinate back to rows counted from the top.
                    const int row = frame->height() - 1 - static_cast<int>(std::floor(my));
                    EXPECT_EQ(pixelAt(*frame, column, row), pattern(x, y))
                        << "pixel " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(GrabTest, TurnsGoTheWayThePortraitTableSays) {
    // Where the display's top-left pixel ends up on a portrait display.
    showDisplay(Xwd{.width = 3, .height = 5});
    struct Case {
        int code;
        int column;
        int row;
    };
    const Case cases[] = {
        {3, 0, 2},  // a quarter turn counter-clockwise: to the bottom-left
        {2, 4, 0},  // a quarter turn clockwise: to the top-right
        {4, 2, 4},  // half a turn: to the bottom-right
    };
    for (const Case &c : cases) {
        auto frame = TDScreen::screenWithOrientaion(c.code)->createCurrent();
        ASSERT_TRUE(frame);
        EXPECT_EQ(pixelAt(*frame, c.column, c.row), pattern(0, 0)) << "code " << c.code;
    }
}

TEST_F(GrabTest, UnturnedFramesShowTheLiveFramebufferTurnedOnesAreCopies) {
    const Xwd display{.width = 4, .height = 2};
    showDisplay(display);
    // Code 0 gives an unturned frame, code 3 a turned one.
    auto plain = TDScreen::screenWithOrientaion(0)->createCurrent();
    auto turned = TDScreen::screenWithOrientaion(3)->createCurrent();
    ASSERT_TRUE(plain);
    ASSERT_TRUE(turned);
    EXPECT_EQ(pixelAt(*plain, 1, 1), pattern(1, 1));
    // Copies every row with its padding, so any change at all in the turned frame shows.
    auto bytesOf = [](const PixelBuffer &b) {
        return std::vector<uint8_t>(b.baseAddress(),
                                    b.baseAddress() + b.bytesPerRow() * b.height());
    };
    const std::vector<uint8_t> turnedBefore = bytesOf(*turned);

    // This writes in place, as the display server would draw.
    drawPixel(display, 1, 1, 0xff00ff00);
    // The unturned frame reads the live mapping and shows the new pixel; the turned frame keeps
    // the bytes it copied.
    EXPECT_EQ(pixelAt(*plain, 1, 1), 0xff00ff00u);
    EXPECT_EQ(bytesOf(*turned), turnedBefore);
}

TEST_F(GrabTest, AGrabberNeverSwitchesToAnotherFramebufferAndTellsItsOwnWentAway) {
    showDisplay(Xwd{.width = 4, .height = 2});
    auto screen = TDScreen::screenWithOrientaion(0);
    auto first = screen->createCurrent();
    ASSERT_TRUE(first);
    auto again = screen->createCurrent();
    ASSERT_TRUE(again);
    // The second grab reuses the first grab's mapping rather than making a new one.
    EXPECT_EQ(again->baseAddress(), first->baseAddress());
    EXPECT_FALSE(screen->sourceLost());
    // A replaced file is a new display: the one this grabber records has ended, and its frozen
    // last picture must not pass for frames.
    showDisplay(Xwd{.width = 4, .height = 2, .pixel = [](int, int) { return 0xff0000ffu; }});
    LogCapture log;
    // The replacement is noticed at the next grab, which returns nothing rather than the old
    // mapping's frozen picture.
    EXPECT_FALSE(screen->createCurrent());
    EXPECT_TRUE(screen->sourceLost());
    // The grabber stays lost and does not switch to the new file.
    EXPECT_FALSE(screen->createCurrent());
    // Logged once, though two grabs failed.
    EXPECT_EQ(log.count("TDScreen: the framebuffer went away"), 1);
    // Pictures taken before stay readable.
    EXPECT_EQ(pixelAt(*first, 0, 0), pattern(0, 0));
}

TEST_F(GrabTest, ARemovedFramebufferIsALostSource) {
    showDisplay(Xwd{.width = 4, .height = 2});
    auto screen = TDScreen::screenWithOrientaion(0);
    ASSERT_TRUE(screen->createCurrent());
    // Deleting the file is noticed the same way as replacing it.
    std::filesystem::remove(path_);
    EXPECT_FALSE(screen->createCurrent());
    EXPECT_TRUE(screen->sourceLost());
}

TEST_F(GrabTest, AFramebufferOfAnotherSizeGivesNothing) {
    showDisplay(Xwd{.width = 4, .height = 2});
    // Both grabbers are made while the 4 x 2 file is shown.
    auto plain = TDScreen::screenWithOrientaion(0);
    auto turned = TDScreen::screenWithOrientaion(3);
    showDisplay(Xwd{.width = 6, .height = 2});
    LogCapture log;
    EXPECT_FALSE(plain->createCurrent());
    EXPECT_FALSE(turned->createCurrent());
    // Of the two refusals, only one writes this line.
    EXPECT_EQ(log.count("CVPixelBufferCreateWithIOSurface failed! ret = -22"), 1);
}

TEST_F(GrabTest, WithoutAnXServerTheRenderServerWayGivesNothing) {
    showDisplay(Xwd{});
    // Made while the framebuffer way is chosen.
    auto screen = TDScreen::screenWithOrientaion(0);
    ASSERT_TRUE(screen);
    ScopedEnv noDisplay("DISPLAY", nullptr);
    // With the tweak on at grab time, the grab goes the render-server way, which fails on every
    // call without DISPLAY.
    TDScreen::setUseJailbreakTweak(true);
    EXPECT_FALSE(screen->createCurrent());
    EXPECT_FALSE(screen->createCurrent());
    TDScreen::setUseJailbreakTweak(false);
    // The flag is read on each grab: turning it off brings back the framebuffer for the same
    // grabber, which was never counted as lost.
    EXPECT_TRUE(screen->createCurrent());
}

// --- The frame-grab loop over a grab function of the test's own ---------------------------

// Counts grabs and collects what the loop hands on. Each grab records when it ran.
class FakeSource {
public:
    // failing makes every grab return null; a positive grabSeconds makes each grab sleep that
    // long.
    explicit FakeSource(bool failing = false, double grabSeconds = 0)
        : failing_(failing), grabSeconds_(grabSeconds) {}

    TDVideoCaptureScreen::GrabFunction grab() {
        // The lambda captures this, so the source must outlive the loop. The time is recorded
        // before the sleep, so it marks when the grab began.
        return [this]() -> PixelBufferRef {
            {
                std::lock_guard lock(mutex_);
                grabTimes_.push_back(currentMediaTime());
            }
            if (grabSeconds_ > 0) {
                // The grab itself is slow: the cost the loop has to cope with.
                std::this_thread::sleep_for(std::chrono::duration<double>(grabSeconds_));
            }
            return failing_ ? nullptr : PixelBuffer::create(4, 4);
        };
    }
    TDVideoCaptureScreen::DataOutputBlock output() {
        // Null frames are not recorded, so frames() counts only delivered pictures.
        return [this](const std::shared_ptr<TDVideoCaptureScreen> &, PixelBufferRef frame,
                      double stamp) {
            std::lock_guard lock(mutex_);
            if (frame) {
                stamps_.push_back(stamp);
            }
        };
    }
    // Copies under the lock, giving the test a snapshot while the loop keeps adding.
    std::vector<double> grabTimes() {
        std::lock_guard lock(mutex_);
        return grabTimes_;
    }
    std::vector<double> stamps() {
        std::lock_guard lock(mutex_);
        return stamps_;
    }
    size_t frames() { return stamps().size(); }
    size_t grabs() { return grabTimes().size(); }

private:
    const bool failing_;
    const double grabSeconds_;
    std::mutex mutex_;
    std::vector<double> grabTimes_;
    std::vector<double> stamps_;
};

// Lets media time pass: the length of a pause in a scenario, not a wait for a result.
void letTimePass(double seconds) {
    const double until = currentMediaTime() + seconds;
    // waitFor is given the pause plus 10 seconds as its limit; running out fails the test through
    // the ASSERT.
    ASSERT_TRUE(waitFor([&] { return currentMediaTime() >= until; }, seconds + 10));
}

// One grab per interval at most: the k-th comes no sooner than k intervals after the first
// (waits count whole microseconds, so one may end a microsecond early).
void expectPaced(const std::vector<double> &times, double interval) {
    for (size_t i = 1; i < times.size(); ++i) {
        // With kInterval 0.02, the fourth time (i = 3) must come at least 0.06 - 0.000002 s after
        // the first. Measuring from times[0] stops early and late gaps from cancelling out.
        EXPECT_GE(times[i] - times[0], static_cast<double>(i) * interval - 2e-6) << "frame " << i;
    }
}

constexpr double kFps = 50;
// 50 frames a second makes 0.02 s between grabs.
constexpr double kInterval = 1 / kFps;

// A loop over a source of the test's own. The source outlives the loop.
class FrameGrabLoopTest : public ::testing::Test {
protected:
    // A test that failed half-way leaves its loop running.
    void TearDown() override {
        if (capture) {
            capture->stop();
        }
    }

    // Makes the loop over a fresh source of the kind asked for and prepares it.
    void prepareLoop(bool failing = false, double grabSeconds = 0) {
        // Each call replaces the source, and the new loop's lambdas point at the new one.
        source.emplace(failing, grabSeconds);
        capture =
            TDVideoCaptureScreen::initWithGrabber({4, 4}, kFps, source->grab(), source->output());
        ASSERT_TRUE(capture);
        ASSERT_TRUE(capture->prepare());
    }
    void startLoop(bool failing = false, double grabSeconds = 0) {
        ASSERT_NO_FATAL_FAILURE(prepareLoop(failing, grabSeconds));
        ASSERT_TRUE(capture->start());
    }

    // Built in place, so tests that never call prepareLoop still have a non-failing source.
    std::optional<FakeSource> source{std::in_place};
    std::shared_ptr<TDVideoCaptureScreen> capture;
};

TEST_F(FrameGrabLoopTest, RefusesFrameRatesThatCannotPaceIt) {
    // Zero, negative, NaN and infinite rates give no usable interval, so no loop object is made.
    for (double fps : {0.0, -30.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(TDVideoCaptureScreen::initWithGrabber({4, 4}, fps, source->grab(), {})) << fps;
    }
}

TEST_F(FrameGrabLoopTest, StopsAtOnceWhenNeverPrepared) {
    capture = TDVideoCaptureScreen::initWithGrabber({4, 4}, kFps, source->grab(), {});
    ASSERT_TRUE(capture);
    // stop with no loop prepared still succeeds and causes no grab.
    EXPECT_TRUE(capture->stop());
    EXPECT_EQ(source->grabs(), 0u);
    EXPECT_EQ(capture->duration(), 0);
}

TEST_F(FrameGrabLoopTest, WaitsPausedUntilStartThenPacesFramesFromEachGrab) {
    ASSERT_NO_FATAL_FAILURE(prepareLoop());
    // Prepared but not started: no grab comes in 0.1 s, five intervals.
    letTimePass(0.1);
    EXPECT_EQ(source->grabs(), 0u);
    EXPECT_EQ(capture->duration(), 0);

    const double startedAt = currentMediaTime();
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(waitFor([&] { return source->frames() >= 6; }));
    EXPECT_GT(capture->duration(), 0);
    ASSERT_TRUE(capture->stop());
    const size_t framesAtStop = source->frames();

    const std::vector<double> stamps = source->stamps();
    // No frame is stamped before start was called.
    EXPECT_GE(stamps.front(), startedAt);
    // Without a pause a frame is stamped with the time its grab began.
    const std::vector<double> grabs = source->grabTimes();
    for (size_t i = 0; i < stamps.size(); ++i) {
        // The source never fails here, so every grab delivers a frame and the two lists line up by
        // index.
        EXPECT_LE(stamps[i], grabs[i]);
    }
    expectPaced(stamps, kInterval);
    // No frame arrives after stop has returned.
    EXPECT_EQ(source->frames(), framesAtStop);  // the loop has ended with stop
}

TEST_F(FrameGrabLoopTest, FailedGrabsAreLoggedAndSkippedAtTheSamePace) {
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startLoop(/*failing=*/true));
    ASSERT_TRUE(waitFor([&] { return log.count(kGrabFailed) >= 5; }));
    ASSERT_TRUE(capture->stop());
    EXPECT_EQ(source->frames(), 0u);
    // One log line for every grab, and nothing delivered.
    EXPECT_EQ(static_cast<size_t>(log.count(kGrabFailed)), source->grabs());
    expectPaced(source->grabTimes(), kInterval);
}

TEST_F(FrameGrabLoopTest, APassSlowerThanTheIntervalLogsLag) {
    LogCapture log;
    // Each grab takes 0.03 s, longer than the 0.02 s interval.
    ASSERT_NO_FATAL_FAILURE(startLoop(/*failing=*/false, /*grabSeconds=*/1.5 * kInterval));
    ASSERT_TRUE(waitFor([&] { return source->frames() >= 4; }));
    ASSERT_TRUE(capture->stop());
    // Every pass was late, and each said so.
    EXPECT_EQ(static_cast<size_t>(log.count(kLag)), source->grabs());
}

// Each frame from `first` on was stamped earlier than its grab began by the paused time, which
// was at least `pausedAtLeast`.
void expectPauseLeftOut(FakeSource &source, size_t first, double pausedAtLeast) {
    const std::vector<double> stamps = source.stamps();
    const std::vector<double> grabs = source.grabTimes();
    // Equal sizes hold only for a source whose every grab delivers a frame.
    ASSERT_EQ(stamps.size(), grabs.size());
    for (size_t i = first; i < stamps.size(); ++i) {
        EXPECT_GE(grabs[i] - stamps[i], pausedAtLeast - 2e-6) << "frame " << i;
    }
}

TEST_F(FrameGrabLoopTest, PausedTimeIsLeftOutOfTheStamps) {
    ASSERT_NO_FATAL_FAILURE(startLoop());
    ASSERT_TRUE(waitFor([&] { return source->frames() >= 3; }));

    ASSERT_TRUE(capture->pause());
    // Read after pause returns, with resumedAt read before start, so resumedAt - pausedAt never
    // exceeds the time actually paused.
    const double pausedAt = currentMediaTime();
    constexpr double kPause = 0.5;
    letTimePass(kPause);
    const size_t before = source->frames();
    const std::vector<double> stampsBefore = source->stamps();
    for (double stamp : stampsBefore) {
        EXPECT_LT(stamp, pausedAt);  // no grab began while paused
    }
    const double firstStamp = stampsBefore.front();
    // A pause in progress still counts.
    const double now = currentMediaTime();
    // A pause in progress counts toward duration: it is at least the time since the first frame.
    EXPECT_GE(capture->duration(), now - firstStamp);

    const double resumedAt = currentMediaTime();
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(waitFor([&] { return source->frames() >= before + 3; }));
    const double durationAfter = capture->duration();
    const double sinceFirst = currentMediaTime() - firstStamp;
    ASSERT_TRUE(capture->stop());

    const std::vector<double> stamps = source->stamps();
    // The stamps run on from where they stopped: the whole pause is left out, and no more.
    EXPECT_GT(stamps[before] - stamps[before - 1], 0);
    expectPauseLeftOut(*source, before, resumedAt - pausedAt);
    // Pacing is checked within each run; the gap across the pause is checked separately below.
    expectPaced({stamps.begin(), stamps.begin() + static_cast<ptrdiff_t>(before)}, kInterval);
    expectPaced({stamps.begin() + static_cast<ptrdiff_t>(before), stamps.end()}, kInterval);
    // At least half of the 0.5 s pause must be left out of the duration, and the duration stays
    // positive.
    EXPECT_LT(durationAfter, sinceFirst - kPause / 2);
    EXPECT_GT(durationAfter, 0);
}

TEST_F(FrameGrabLoopTest, ASecondPauseDoesNotMoveTheStartOfThePause) {
    ASSERT_NO_FATAL_FAILURE(startLoop());
    ASSERT_TRUE(waitFor([&] { return source->frames() >= 3; }));
    ASSERT_TRUE(capture->pause());
    const double pausedAt = currentMediaTime();
    letTimePass(0.4);
    // A second pause 0.4 s into the first one.
    ASSERT_TRUE(capture->pause());
    letTimePass(0.1);
    const size_t before = source->frames();
    const double resumedAt = currentMediaTime();
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(waitFor([&] { return source->frames() >= before + 2; }));
    ASSERT_TRUE(capture->stop());
    // Left out from the first pause, not from the second.
    expectPauseLeftOut(*source, before, resumedAt - pausedAt);
    const std::vector<double> stamps = source->stamps();
    EXPECT_GT(stamps[before] - stamps[before - 1], 0);
}

TEST_F(FrameGrabLoopTest, APauseBeforeTheFirstStartIsNotCounted) {
    ASSERT_NO_FATAL_FAILURE(prepareLoop());
    // Paused before any start.
    ASSERT_TRUE(capture->pause());
    letTimePass(0.3);
    const double startedAt = currentMediaTime();
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(waitFor([&] { return source->frames() >= 2; }));
    EXPECT_GE(capture->duration(), 0);
    ASSERT_TRUE(capture->stop());
    // The first stamp is no earlier than start, so the 0.3 s before it was not subtracted from the
    // stamps.
    EXPECT_GE(source->stamps().front(), startedAt);
}

TEST_F(FrameGrabLoopTest, PreparesOneLoopAtATimeAndAgainAfterStop) {
    ASSERT_NO_FATAL_FAILURE(prepareLoop());
    // A second prepare while one loop is prepared fails.
    EXPECT_FALSE(capture->prepare());
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(waitFor([&] { return source->frames() >= 2; }));
    ASSERT_TRUE(capture->stop());

    const size_t first = source->frames();
    // After stop, prepare makes a new loop that can run again.
    ASSERT_TRUE(capture->prepare());
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(waitFor([&] { return source->frames() >= first + 2; }));
    ASSERT_TRUE(capture->stop());
    const std::vector<double> stamps = source->stamps();
    // The second run is paced from its own first frame, not from the first run's.
    expectPaced({stamps.begin() + static_cast<ptrdiff_t>(first), stamps.end()}, kInterval);
}

TEST_F(FrameGrabLoopTest, ReleasedOnTheCallersThreadAfterStop) {
    LogCapture log;
    ASSERT_NO_FATAL_FAILURE(startLoop());
    std::weak_ptr<TDVideoCaptureScreen> weak = capture;
    ASSERT_TRUE(waitFor([&] { return source->frames() >= 1; }));
    ASSERT_TRUE(capture->stop());
    // Drops the test's share: the weak pointer expires at once only if the loop kept no reference
    // after stop.
    capture.reset();
    // The loop let go of it before stop returned.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(log.count("TDVideoCaptureScreen DELLOC!"), 1);
}

// --- The video capture table --------------------------------------------------------------

struct FrameSink {
    // A mutex guards pts and pictures; wrongContext records a callback whose context was not the
    // one from alloc.
    std::mutex mutex;
    std::vector<int64_t> pts;
    std::vector<PixelBufferRef> pictures;
    std::atomic<bool> wrongContext{false};
    void *ctx = nullptr;

    // Runs on the loop's thread. Pictures are kept so the test can read their pixels after the
    // loop has ended.
    static void callback(void *ctx, PixelBufferRef picture, int64_t ptsUs, void *opaque) {
        auto *sink = static_cast<FrameSink *>(opaque);
        std::lock_guard lock(sink->mutex);
        if (ctx != sink->ctx) {
            sink->wrongContext = true;
        }
        sink->pts.push_back(ptsUs);
        sink->pictures.push_back(std::move(picture));
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return pts.size();
    }
};

using VideoCaptureTableTest = ScreenTest;

TEST_F(VideoCaptureTableTest, DeliversStampedFramesOfTheScreenFromPrepareToFree) {
    showDisplay(Xwd{.width = 6, .height = 4});
    LogCapture log;
    const TDVideoCapture &table = TDVideoCaptureTable;
    FrameSink sink;
    // alloc gives the context that every other slot takes.
    void *ctx = table.alloc();
    ASSERT_TRUE(ctx);
    sink.ctx = ctx;
    // Code 0 keeps frames upright.
    ASSERT_EQ(table.init(ctx, 0, kFps), 0);
    ASSERT_EQ(table.set_frame_callback(ctx, &FrameSink::callback, &sink), 0);
    ASSERT_EQ(table.prepare(ctx), 0);
    // Width and height come from the 6 x 4 display once prepared.
    EXPECT_EQ(table.width(ctx), 6);
    EXPECT_EQ(table.height(ctx), 4);
    EXPECT_EQ(table.duration(ctx), 0);
    ASSERT_EQ(table.start(ctx), 0);
    ASSERT_TRUE(waitFor([&] { return sink.count() >= 3; }));
    EXPECT_EQ(table.pause(ctx), 0);
    EXPECT_EQ(table.stop(ctx), 0);
    EXPECT_GT(table.duration(ctx), 0);
    // free takes the pointer's address so it can null the caller's pointer; both the loop and the
    // screen are released, each logging once.
    table.free(&ctx);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(log.count("TDVideoCaptureScreen DELLOC!"), 1);
    EXPECT_EQ(log.count("TDScreen DEALLOC!"), 1);

    EXPECT_FALSE(sink.wrongContext);
    // No callback comes after free, so the sink is read without its lock.
    for (size_t i = 0; i < sink.pts.size(); ++i) {
        ASSERT_TRUE(sink.pictures[i]);
        EXPECT_EQ(sink.pictures[i]->width(), 6);
        // The bottom-right pixel sits in the same place in an unturned frame.
        EXPECT_EQ(pixelAt(*sink.pictures[i], 5, 3), pattern(5, 3));
        // One frame per interval at most, on the loop's schedule from the first.
        EXPECT_GE(sink.pts[i] - sink.pts[0],
                  static_cast<int64_t>(static_cast<double>(i) * kInterval * 1e6) - 2);
    }
}

TEST_F(VideoCaptureTableTest, ARotateTagForEachCode) {
    showDisplay(Xwd{.width = 640, .height = 1136, .pixel = {}});
    void *ctx = TDVideoCaptureTable.alloc();
    // The same tags as the portrait table's last column.
    const int expected[] = {0, 0, 90, 270, 180};
    for (int code = 0; code <= 4; ++code) {
        EXPECT_EQ(TDVideoCaptureTable.rotation_for_orientation(ctx, code), expected[code]) << code;
    }
    TDVideoCaptureTable.free(&ctx);
}

TEST_F(VideoCaptureTableTest, WithoutACaptureObjectEverySlotFailsQuietly) {
    struct Case {
        const char *what;
        std::function<void()> arrange;
        double fps;
    };
    ScopedEnv noDisplay("DISPLAY", nullptr);
    // Two ways init ends with no capture object: no screen at all, or a frame rate of 0 with a
    // display present.
    const Case cases[] = {
        {"no screen", [] { TDScreen::setUseJailbreakTweak(true); }, kFps},
        {"no frame rate", [this] { showDisplay(Xwd{}); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        const TDVideoCapture &table = TDVideoCaptureTable;
        void *ctx = table.alloc();
        // init still reports 0; every later slot reports -1, or 0 for the sizes and duration.
        EXPECT_EQ(table.init(ctx, 3, c.fps), 0);
        EXPECT_EQ(table.prepare(ctx), -1);
        EXPECT_EQ(table.start(ctx), -1);
        EXPECT_EQ(table.pause(ctx), -1);
        EXPECT_EQ(table.stop(ctx), -1);
        EXPECT_EQ(table.width(ctx), 0);
        EXPECT_EQ(table.height(ctx), 0);
        EXPECT_EQ(table.duration(ctx), 0);
        table.free(&ctx);
        EXPECT_EQ(ctx, nullptr);
        // Resets the shared flag so the next case starts from the framebuffer way.
        TDScreen::setUseJailbreakTweak(false);
    }
    // Without a context at all.
    const TDVideoCapture &table = TDVideoCaptureTable;
    // A null context gives -1 from the slots that return a status and 0 from width.
    EXPECT_EQ(table.init(nullptr, 0, kFps), -1);
    EXPECT_EQ(table.set_frame_callback(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(table.prepare(nullptr), -1);
    EXPECT_EQ(table.width(nullptr), 0);
    void *none = nullptr;
    // free accepts both a pointer to a null context and a null pointer.
    table.free(&none);
    table.free(nullptr);
}

TEST_F(VideoCaptureTableTest, FreeEndsALoopLeftRunning) {
    showDisplay(Xwd{});
    FrameSink sink;
    void *ctx = TDVideoCaptureTable.alloc();
    sink.ctx = ctx;
    ASSERT_EQ(TDVideoCaptureTable.init(ctx, 0, kFps), 0);
    ASSERT_EQ(TDVideoCaptureTable.set_frame_callback(ctx, &FrameSink::callback, &sink), 0);
    ASSERT_EQ(TDVideoCaptureTable.prepare(ctx), 0);
    ASSERT_EQ(TDVideoCaptureTable.start(ctx), 0);
    ASSERT_TRUE(waitFor([&] { return sink.count() >= 1; }));
    // free is called with the loop still running.
    TDVideoCaptureTable.free(&ctx);  // no stop first
    const size_t atFree = sink.count();
    // Three intervals would bring about three frames if the loop had survived free.
    letTimePass(3 * kInterval);
    EXPECT_EQ(sink.count(), atFree);
}

TEST_F(FrameGrabLoopTest, ALostSourceIsToldOnceAndTheLoopGrabsNoMore) {
    std::atomic<bool> gone{false};
    std::atomic<int> grabs{0};
    std::atomic<int> told{0};
    // The fifth argument tells the loop whether its source is gone.
    capture = TDVideoCaptureScreen::initWithGrabber(
        {4, 4}, kFps,
        [&]() -> PixelBufferRef {
            ++grabs;
            return gone ? nullptr : PixelBuffer::create(4, 4);
        },
        {}, [&] { return gone.load(); });
    ASSERT_TRUE(capture);
    capture->setSourceLostBlk([&] { ++told; });
    ASSERT_TRUE(capture->prepare());
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(waitFor([&] { return grabs >= 3; }));
    // From here, grabs return null and the lost check reports true together.
    gone = true;
    ASSERT_TRUE(waitFor([&] { return told > 0; }));
    const int grabsAtLoss = grabs;
    // A loop still grabbing would have made several passes by now.
    letTimePass(10 * kInterval);
    // After the loss is told, no further grab is made.
    EXPECT_EQ(grabs, grabsAtLoss);
    // Told exactly once, however many passes followed.
    EXPECT_EQ(told, 1);
    // stop still succeeds after the loop has ended by itself.
    EXPECT_TRUE(capture->stop());
}

TEST_F(FrameGrabLoopTest, FailedGrabsOfALiveSourceAreNotALoss) {
    std::atomic<int> grabs{0};
    std::atomic<int> told{0};
    capture = TDVideoCaptureScreen::initWithGrabber(
        {4, 4}, kFps,
        [&]() -> PixelBufferRef {
            ++grabs;
            return nullptr;
        },
        {}, [] { return false; });
    capture->setSourceLostBlk([&] { ++told; });
    ASSERT_TRUE(capture->prepare());
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(waitFor([&] { return grabs >= 5; }));
    EXPECT_TRUE(capture->stop());
    EXPECT_EQ(told, 0);
}

}  // namespace
