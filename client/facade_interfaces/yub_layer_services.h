// The layer's service objects the facade makes once and hands out: data
// access, messaging, remote control, event report and the JavaScript bridge.
// Their operations come with the web-services layer.
#pragma once

class YUBDataAccessService {};
class YUBMessagingApi {};
class YUBRemoteControl {};
class YUBEventReport {};
class YUBJavaScriptBridge {};
