// The layer's service objects the facade makes once and hands out that have
// no operations yet: remote control and the JavaScript bridge (data access
// and messaging are the device-services layer's, the event report the
// web-services layer's YUBEventReport).
#pragma once

class YUBRemoteControl {};
class YUBJavaScriptBridge {};
