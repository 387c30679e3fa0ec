import { AnimatePresence } from "framer-motion";
import { useCallback, useEffect, useState } from "react";
import { AuthDialog } from "./account/AuthDialog";
import type { AuthUser } from "./account/auth_types";
import { isStoredToken, readStoredToken, removeStoredToken } from "./account/token_store";
import { AnnouncementCenter } from "./announcements/AnnouncementCenter";
import { EnginePanel } from "./engine/EnginePanel";
import { INITIAL_POWER_STATE, type PowerState, type SectionId } from "./frame/sections";
import { Sidebar } from "./frame/Sidebar";
import { SignInGate } from "./frame/SignInGate";
import { SplashScreen } from "./frame/SplashScreen";
import { TitleBar } from "./frame/TitleBar";
import { dispatchAuthChanged } from "./page/page_events";
import { applyTheme, readStoredTheme, type ThemeMode } from "./page/theme";
import { SettingsDialog } from "./settings/SettingsDialog";
import { isInShell } from "./shell/bridge";
import { invokeCommand } from "./shell/commands";
import { type RequiredUpdate, requiredUpdateOf } from "./update/required_update";
import { RequiredUpdateScreen } from "./update/RequiredUpdateScreen";

const doNothing = () => {};

export function App() {
  const [activeSection, setActiveSection] = useState<SectionId>("output");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [authRequested, setAuthRequested] = useState(false);
  const [user, setUser] = useState<AuthUser | null>(null);
  const [signInChecked, setSignInChecked] = useState(false);
  const [requiredUpdate, setRequiredUpdate] = useState<RequiredUpdate | null>(null);
  const [splashVisible, setSplashVisible] = useState(true);
  const [theme, setTheme] = useState<ThemeMode>(readStoredTheme);
  const [powerState, setPowerState] = useState<PowerState>(INITIAL_POWER_STATE);

  useEffect(() => {
    applyTheme(theme);
  }, [theme]);

  useEffect(() => {
    if (!isInShell()) return;
    invokeCommand("check_for_updates").then((answer) => {
      const demanded = requiredUpdateOf(answer);
      if (demanded) setRequiredUpdate((kept) => kept ?? demanded);
    }, doNothing);
  }, []);

  useEffect(() => {
    if (!isInShell()) {
      setSignInChecked(true);
      return;
    }
    const token = readStoredToken();
    if (token === "") {
      setSignInChecked(true);
      return;
    }
    invokeCommand("auth_me", { token })
      .then((me) => {
        if (!isStoredToken(token)) return;
        if (me) setUser(me);
        else removeStoredToken();
      }, doNothing)
      .finally(() => setSignInChecked(true));
  }, []);

  const onAuthChange = useCallback((next: AuthUser | null) => {
    setUser(next);
    dispatchAuthChanged(next);
  }, []);

  const completeSplash = useCallback(() => setSplashVisible(false), []);

  if (requiredUpdate) {
    return (
      <div className="app-canvas">
        <TitleBar />
        <RequiredUpdateScreen update={requiredUpdate} />
      </div>
    );
  }

  const showMain = signInChecked && user !== null;
  return (
    <div className="app-canvas">
      <TitleBar />
      {showMain ? (
        <div className="main-layout">
          <AnnouncementCenter />
          <div className="main-row">
            <Sidebar
              activeSection={activeSection}
              onSectionChange={setActiveSection}
              powerState={powerState}
              onOpenSettings={() => setSettingsOpen(true)}
              user={user}
              onOpenAuth={() => setAuthRequested(true)}
            />
            <main className="main-column">
              <div className="main-container">
                <EnginePanel
                  open
                  embedded
                  section={activeSection}
                  onPowerStateChange={setPowerState}
                  onClose={doNothing}
                />
              </div>
            </main>
          </div>
          <SettingsDialog
            open={settingsOpen}
            theme={theme}
            onThemeChange={setTheme}
            onClose={() => setSettingsOpen(false)}
          />
        </div>
      ) : (
        <SignInGate />
      )}
      <AuthDialog
        open={!signInChecked || user === null || authRequested}
        dismissible={user !== null}
        onClose={() => {
          if (user !== null) setAuthRequested(false);
        }}
        onAuthChange={onAuthChange}
      />
      <AnimatePresence>{splashVisible && <SplashScreen key="splash" onComplete={completeSplash} />}</AnimatePresence>
    </div>
  );
}
