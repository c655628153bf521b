// The layer's service object the facade makes once and hands out that has
// no operations yet: the JavaScript bridge (data access, messaging and the
// remote control are the device-services layer's, the event report the
// web-services layer's YUBEventReport).
#pragma once

class YUBJavaScriptBridge {};
