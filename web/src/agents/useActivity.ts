"use client";

import { useEffect, useRef, useState } from "react";
import { subscribeActivity, type ActivityState } from "./activity";

/** The latest activity report while `visible`; polling stops when nothing visible asks. */
export function useActivity(visible = true): ActivityState {
  const [state, setState] = useState<ActivityState>({ report: null, error: null });
  const sub = useRef<ReturnType<typeof subscribeActivity> | null>(null);
  useEffect(() => {
    sub.current = subscribeActivity(setState, visible);
    return () => {
      sub.current?.unsubscribe();
      sub.current = null;
    };
    // Visibility changes go through setVisible below, not a new subscription.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    sub.current?.setVisible(visible);
  }, [visible]);
  return state;
}
