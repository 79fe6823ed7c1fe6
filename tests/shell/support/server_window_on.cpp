#include "tests/shell/support/server_window_on.h"

#include <string>
#include <vector>

std::unique_ptr<TfmHTTPServerMain> ServerWindowOver(const TTempFolder& folder) {
    folder.Write("logs/.keep", "");
    auto window = std::make_unique<TfmHTTPServerMain>(folder.Path());
    window->Controller().AddressLookup.ListInterfaces = [] {
        return std::vector<TInterfaceAddress>{};
    };
    window->Controller().Log().SetLogFilePath(folder.File("logs/server.log"));
    return window;
}

int SwitchOnAtAFreePort(TfmHTTPServerMain& window, int width, int height) {
    window.resize(width, height);
    window.show();
    window.edPort->setText("0");
    window.cbActive->click();
    if (!window.Controller().Active()) return 0;
    return window.Controller().HTTPServer().Bindings[0].Port;
}
