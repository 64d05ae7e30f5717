#pragma once

class QWidget;

namespace cef::detail {

enum class PageNotice {
    // The web engine cannot be loaded: no page can be shown.
    EngineUnavailable,
    // The page's renderer process is gone.
    RendererEnded,
};

// A plain text over the whole of host, following its size, in place of the
// page that cannot be shown. Showing a notice again replaces the text.
void ShowPageNotice(QWidget* host, PageNotice notice);

} // namespace cef::detail
