// Who the library is and where it runs from, with clsApp_v100: no bridge needed.
//
// Prints the library's identity and version record, the file it was loaded from, its load
// address and the calling thread, and checks at run time that the library loaded is the one
// this program was compiled against.
//
//   example_app

#include <kalo/Error.h>
#include <kalo/Version.h>
#include <kalo/clsApp_v100.h>

#include <cstdio>

int main() {
    try {
        const kalo::clsApp_v100 app;
        std::printf("%s %d.%d.%d - %s\n", app.Title().c_str(), app.Major(), app.Minor(),
                    app.Revision(), app.ProductName().c_str());
        std::printf("%s\n", app.LegalCopyright().c_str());
        std::printf("comments: %s, company: %s, trademarks: %s\n", app.Comments().c_str(),
                    app.CompanyName().c_str(), app.LegalTrademarks().c_str());
        std::printf("loaded from %s/%s (load address 0x%llx), thread %d\n", app.Path().c_str(),
                    app.EXEName().c_str(), static_cast<unsigned long long>(app.hInstance()),
                    app.ThreadID());

        // The header this program was compiled with against the library it runs with.
        if (app.Major() != KALO_VERSION_MAJOR) {
            std::fprintf(stderr, "compiled for KALO %s, running with %d.%d.%d\n",
                         KALO_VERSION_STRING, app.Major(), app.Minor(), app.Revision());
            return 1;
        }
    } catch (const kalo::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
