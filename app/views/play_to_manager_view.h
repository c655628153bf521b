// What the shell calls of the play-to manager (app/cast installs it).
#pragma once

class PlayToManagerView {
public:
    virtual ~PlayToManagerView() = default;
    // The user's PC (the media server) changed: its record and whether it
    // can play are looked at again, and the device-change notice follows.
    virtual void cloudPCDeviceChange() = 0;
};
