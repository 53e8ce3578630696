export {
  AUTH_BASE_URL,
  AUTH_DEGRADED_EVENT,
  AUTH_UPDATE_EVENT,
  CLIENT_ID,
  SIGN_IN_PROVIDERS,
  WORKS_ORIGIN,
  desktopRedirectUri,
  emitAuthUpdate,
} from "./config";
export type { SignInProvider } from "./config";
export { clearToken, getToken, isTokenExpired, setToken, tokenIdentity } from "./token";
export type { TokenIdentity } from "./token";
export { initTokenListener, requestTokenRefresh } from "./tokenListener";
export { codeChallengeS256, makeCodeVerifier } from "./pkce";
export { exchangeSignInCode, startZEBAuthFlow } from "./signIn";
export {
  claimRefresh,
  clearAuthDegraded,
  isAuthDegraded,
  isRevokedOrExpired,
  logoutService,
  noteAuthFailure,
  readErrorDetail,
} from "./tracker";
export { ApiError, apiFetch, isUserFacingText, statusMessage } from "./apiFetch";
export type { ApiFetchOptions } from "./apiFetch";
export { LoginScreen } from "./LoginScreen";
export { OAuthCallback } from "./OAuthCallback";
