// The parts of the local HTTP service that later issues build: none left
// here for now. The service itself (listener, dispatcher, handlers, pinned
// media, device REST interface) is the library ccd_http_service, which this
// object library brings along.
#include "http_service.h"
#include "not_yet_built.h"
