// The page's side of the device bridge, evaluated in the page once the host
// has attached its web view. A call is a URL load the host catches:
// "iosbridge://" followed by the call's JSON text
// ({"functionname", "callback", "args"}, the arguments themselves written as
// JSON text), percent-encoded twice because the host decodes it twice.
// Console output goes the same way as "consol.log://<text>".
//
// Answers come back as calls of a global function of the page with one text
// argument (a JSON text, or a decimal number for a connection state). A call
// names that function, or hands over a function, which then gets a global
// name of its own and stays for the answers that follow (a receive session's
// events, every connection state).
(function () {
    'use strict';
    if (window.YUBJSBridge) {
        return;
    }

    var nextCallback = 1;

    // The host reads a load started by a frame of the page without leaving
    // the page; the frame goes again at once.
    function load(url) {
        var frame = document.createElement('iframe');
        frame.style.display = 'none';
        frame.src = url;
        (document.body || document.documentElement).appendChild(frame);
        setTimeout(function () {
            if (frame.parentNode) {
                frame.parentNode.removeChild(frame);
            }
        }, 0);
    }

    // The host takes only names of the form [A-Za-z_$][A-Za-z0-9_$]*.
    function callbackName(callback) {
        if (typeof callback === 'function') {
            var name = '_yubBridgeCallback' + nextCallback;
            nextCallback += 1;
            window[name] = callback;
            return name;
        }
        if (typeof callback === 'string' && /^[A-Za-z_$][A-Za-z0-9_$]*$/.test(callback)) {
            return callback;
        }
        return undefined;
    }

    function call(functionName, args, callback) {
        var message = { functionname: String(functionName) };
        var name = callbackName(callback);
        if (name !== undefined) {
            message.callback = name;
        }
        if (args !== undefined && args !== null) {
            message.args = JSON.stringify(args);
        }
        load('iosbridge://' + encodeURIComponent(encodeURIComponent(JSON.stringify(message))));
    }

    var pageConsole = window.console || {};
    var pageLog = pageConsole.log;
    pageConsole.log = function () {
        var text = Array.prototype.map.call(arguments, String).join(' ');
        load('consol.log://' + encodeURIComponent(text));
        if (typeof pageLog === 'function') {
            pageLog.apply(pageConsole, arguments);
        }
    };
    window.console = pageConsole;

    window.YUBJSBridge = {
        call: call,
        toast: function (message) {
            call('toast', { message: message });
        },
        alert: function (message) {
            call('alert', { message: message });
        },
        // callback({"result": true or false})
        hasNetWork: function (callback) {
            call('hasNetWork', undefined, callback);
        },
        // msgType "HexCmd": message is byte text ("0A,1B" or "0A1B"), else
        // plain text. callback({"result", "statusCode", "response",
        // "length", "data"}).
        sendReq: function (timeout, msgType, message, callback) {
            call('sendReq', { timeout: timeout, msgType: msgType, message: message }, callback);
        },
        // callback hears {"callbackType": "onSend" | "onReceive" | "onError"
        // | "onCancel", ...}.
        startUartRxSession: function (timeout, msgType, message, interval, callback) {
            call('startUartRxSession',
                { timeout: timeout, msgType: msgType, message: message, interval: interval }, callback);
        },
        stopUartRxSession: function (requestId, callback) {
            call('stopUartRxSession', { requestId: requestId }, callback);
        },
        // callback("1" offline, "2" online, "3" standby, "0" other).
        registerDeviceStatus: function (callback) {
            call('registerDeviceStatus', undefined, callback);
        }
    };
})();
