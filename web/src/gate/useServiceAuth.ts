"use client";

import { useCallback, useEffect, useState } from "react";
import { AUTH_DEGRADED_EVENT, AUTH_UPDATE_EVENT } from "@/auth/config";
import { getToken, isTokenExpired } from "@/auth/token";
import { initTokenListener } from "@/auth/tokenListener";
import { isAuthDegraded, logoutService } from "@/auth/tracker";

/** The service sign-in as the gate sees it. */
export function useServiceAuth() {
  const [token, setTokenState] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [authDegraded, setAuthDegraded] = useState(false);

  useEffect(() => {
    initTokenListener();
    setTokenState(getToken());
    setAuthDegraded(isAuthDegraded());
    setLoading(false);
    const reread = () => setTokenState(getToken());
    const degraded = () => setAuthDegraded(isAuthDegraded());
    window.addEventListener(AUTH_UPDATE_EVENT, reread);
    window.addEventListener("storage", reread);
    window.addEventListener(AUTH_DEGRADED_EVENT, degraded);
    return () => {
      window.removeEventListener(AUTH_UPDATE_EVENT, reread);
      window.removeEventListener("storage", reread);
      window.removeEventListener(AUTH_DEGRADED_EVENT, degraded);
    };
  }, []);

  const logout = useCallback(() => {
    logoutService();
    setTokenState(null);
  }, []);

  // The expiry is read from the stored token at render time, so a token that
  // ran out while the page was open counts as signed out on the next render.
  const isAuthenticated = token !== null && !isTokenExpired();
  return { token, isAuthenticated, loading, logout, authDegraded };
}
