// device_credentials_provision DIR: makes the test material a stand-in of the
// identity service and an engine share once in DIR (the security core's
// master key and configuration record, and the keys the stand-in signs device
// credentials with), or leaves a folder that already holds it alone.
#include <stdio.h>

#include "esc_testgen.h"

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    if (!esctest::ProvisionMaterial(dir)) {
        fprintf(stderr, "cannot make the test material in %s\n", dir.c_str());
        return 1;
    }
    printf("master key %s\nconfiguration record %s\nsigning keys %s\n", esctest::MaterialMasterKeyPath(dir).c_str(),
           esctest::MaterialConfigRecordPath(dir).c_str(), esctest::MaterialPkiPath(dir).c_str());
    return 0;
}
