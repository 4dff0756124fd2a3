// Test module: the XDR layer plus one export that switches it to network
// order, which the shipped library only does when it is initialised.
#include "rpc/xdr_internal.h"

extern "C" __attribute__((visibility("default"))) void qlx_xdr_test_set_network_order() {
    QZ_VRN::xdr_set_network_order();
}
