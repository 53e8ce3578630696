"use client";

import { useEffect, useRef, useState } from "react";
import { subscribeActivity, type ActivityState } from "./activity";

/** The latest activity report while `visible`; polling stops when nothing visible asks. */
export function useActivity(visible = true): ActivityState {
  const [state, setState] = useState<ActivityState>({ report: null, error: null });
  const sub = useRef<ReturnType<typeof subscribeActivity> | null>(null);
  // One subscription for the component's life; visibility changes go
  // through setVisible, so the shared poll is not restarted.
  useEffect(() => {
    sub.current = subscribeActivity(setState, false);
    return () => {
      sub.current?.unsubscribe();
      sub.current = null;
    };
  }, []);
  useEffect(() => {
    sub.current?.setVisible(visible);
  }, [visible]);
  return state;
}
