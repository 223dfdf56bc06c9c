// The few base types every window-side class shares.
#pragma once

#include <functional>

namespace vcl {

class TObject {
public:
    virtual ~TObject() = default;
};

// An event handler: what was clicked or created is passed as Sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Left, top, width and height in pixels at 96 DPI; scaled when placed.
struct TBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

}  // namespace vcl
