// A throw-away self-signed certificate ("SSLCert") and key ("SSLKey"), made by the openssl tool in a folder
// under TMPDIR, as the TLS listeners look for them. Header-only.
#pragma once

#include "ChildProcessTestSupport.h"
#include "TestFiles.h"

#include <filesystem>

namespace fc::test {

// Writes SSLCert and SSLKey into the folder; false when the openssl tool could not.
inline bool MakeCertificate(const String& dir)
{
    TChildProcess openssl("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                      "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", dir + "/SSLKey",
                                      "-out", dir + "/SSLCert"});
    return openssl.WaitExit() == 0 && std::filesystem::exists(dir + "/SSLCert") &&
           std::filesystem::exists(dir + "/SSLKey");
}

// A folder of its own with the two files (and the certificate again as the root, "SSLRootCert", when asked).
class TCertFolder {
public:
    explicit TCertFolder(bool withRoot = false)
    {
        std::error_code ec;
        Ok = MakeCertificate(Path) &&
             (!withRoot || std::filesystem::copy_file(Path + "/SSLCert", Path + "/SSLRootCert", ec));
    }

    const TTempDir Folder{"fc-tls"};
    const String Path = Folder.Path;
    bool Ok = false;
};

} // namespace fc::test
