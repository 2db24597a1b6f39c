// The page's files, embedded in the program from tools/panel/assets/.
#pragma once

namespace zelvo::panel {

extern const char* const kPanelHtml;
extern const char* const kPanelCss;
extern const char* const kPanelJs;

}  // namespace zelvo::panel
