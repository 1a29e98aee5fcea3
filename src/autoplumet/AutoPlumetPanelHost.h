#pragma once

// The history panel as the open-panel shortcut sees it. The panel's owner implements it; until one
// is set the shortcut does nothing.
class AutoPlumetPanelHost
{
public:
    virtual ~AutoPlumetPanelHost() = default;

    virtual bool isPanelVisible() const = 0;
    // Builds the panel on first use and brings it forward.
    virtual void showPanel() = 0;
    virtual void closePanel() = 0;
};
