#pragma once

#include <memory>
#include <string>

struct xcb_connection_t;

// Moves the pointer and presses its buttons on an X display through XTest, as a user's mouse
// would: the server handles the input as if it came from a device. Each call returns once the
// server has handled it (a round trip), so what the call caused is on its way to every client.
// One thread at a time.
class PointerInjector {
public:
    // On `display`, or DISPLAY's when empty. Null with the reason in `error` when the display
    // does not answer or lacks XTest.
    static std::unique_ptr<PointerInjector> open(std::string *error,
                                                 const std::string &display = {});
    ~PointerInjector();
    PointerInjector(const PointerInjector &) = delete;
    PointerInjector &operator=(const PointerInjector &) = delete;

    // Each returns false once the connection has failed.
    bool moveTo(int x, int y);
    bool press(int button = 1);
    bool release(int button = 1);
    // Moves to the point, then presses and releases the button there.
    bool click(int x, int y, int button = 1);

private:
    struct PrivateTag {};

public:
    PointerInjector(PrivateTag, xcb_connection_t *connection, unsigned root);

private:
    bool fake(int type, int detail, int x, int y);

    xcb_connection_t *const connection_;
    const unsigned root_;
};
