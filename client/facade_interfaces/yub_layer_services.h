// The layer's service objects the facade makes once and hands out: data
// access, messaging, remote control and the JavaScript bridge (the event
// report is the web-services layer's YUBEventReport). Their operations come
// with the device-services layer.
#pragma once

class YUBDataAccessService {};
class YUBMessagingApi {};
class YUBRemoteControl {};
class YUBJavaScriptBridge {};
