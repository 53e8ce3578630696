/*
 * What the office's members say about themselves, by state, tool, time of
 * day, weekday and weather, in Korean (plain speech), English and Japanese
 * (casual). Korean lines mark particles after a placeholder ({을}, {이}, …);
 * the speech rules pick the form that fits the word before them.
 */

export interface PhraseBank {
  work: string[];
  ask: string[];
  askLong: string[];
  permission: string[];
  queue: string[];
  queueFirst: string[];
  queueBehind: string[];
  done: string[];
  error: string[];
  rest: string[];
  background: string[];
  tool: Record<"type" | "read" | "shell" | "web" | "agent" | "think", string[]>;
  toolFile: Record<"type" | "read", string[]>;
  shellHint: Record<"test" | "build" | "install" | "git", string[]>;
  workMood: Record<"weekend" | "morning" | "evening" | "night" | "long" | "heavy", string[]>;
  restMood: Record<"morning" | "evening" | "night" | "friday" | "long" | "rain" | "snow" | "clear", string[]>;
  doneMood: { friday: string[] };
}

const ko: PhraseBank = {
  work: [
    "{name}{을} 만지는 중이야", "집중하고 있어", "손이 바빠", "차근차근 하는 중", "지금 한창이야", "{name} 작업 중",
    "머리 쓰는 중", "조금만 기다려 줘", "잘 되고 있어", "하나씩 처리 중", "열심히 하는 중", "{name}{과} 씨름 중", "거의 다 왔어",
  ],
  ask: [
    "{name} 쪽에서 물어볼 게 있어", "확인 좀 해 줄래?", "질문 하나 있어", "이거 어떻게 할까?", "네 생각이 궁금해", "잠깐 봐 줄래?",
    "골라 줄 게 있어", "답을 기다리는 중", "{name} 일로 물어볼게", "정해 줘야 할 게 있어", "대답해 주면 이어서 할게",
  ],
  askLong: ["아직 기다리고 있어", "답 기다리다 졸려"],
  permission: ["해도 될까?", "허락이 필요해", "진행해도 돼?", "승인 기다리는 중", "괜찮으면 누를게", "이거 실행해도 돼?", "오케이 해 줄래?"],
  queue: ["내 차례 기다리는 중", "줄 서 있어", "순서 기다려", "곧 내 차례야", "잠깐 대기 중", "차례 오면 바로 할게"],
  queueFirst: ["다음이 내 차례야", "이제 곧 시작해"],
  queueBehind: ["앞에 {ahead}명 있어", "{n}번째로 기다리는 중"],
  done: [
    "다 했어!", "{name} 한 건 끝냈어", "끝났어, 봐 줘", "완료!", "깔끔하게 끝", "마무리했어", "한숨 돌렸다",
    "일 하나 끝", "잘 끝났어", "{name} 정리 끝", "확인만 해 주면 돼", "후련하다",
  ],
  error: [
    "막혔어", "{name}{이} 말썽이야", "문제가 생겼어", "에러가 났어", "좀 도와줄래?", "뭔가 꼬였어", "다시 봐야겠어",
    "이상하네", "멈춰 버렸어", "{name}에서 걸렸어", "손 좀 빌려 줘",
  ],
  rest: ["쉬는 중", "커피 한 잔 할까?", "잠깐 숨 돌리는 중", "한가해", "기지개 켜는 중", "멍 때리는 중", "다음 일 기다려", "느긋하게 있어", "창밖 보는 중", "쉬엄쉬엄"],
  background: ["뒤에서 돌리는 중", "백그라운드 작업 중", "알아서 돌아가는 중", "끝나길 기다리는 중", "뒤에서 열일 중", "지켜보는 중"],
  tool: {
    type: ["코드 고치는 중", "한 줄씩 쓰는 중", "수정하는 중", "타자 치는 중", "코드 다듬는 중", "고쳐 쓰는 중"],
    read: ["코드 읽는 중", "살펴보는 중", "파일 뒤지는 중", "찾아보는 중", "꼼꼼히 보는 중", "훑어보는 중"],
    shell: ["명령 돌리는 중", "터미널 쓰는 중", "실행해 보는 중", "결과 기다리는 중", "스크립트 돌려"],
    web: ["웹 검색 중", "자료 찾는 중", "문서 읽는 중", "인터넷 뒤지는 중", "검색해 보는 중", "링크 보는 중"],
    agent: ["도우미가 하는 중", "일 맡겨 놨어", "동료가 처리 중", "도우미 기다려", "나눠서 하는 중", "팀이 돌리는 중"],
    think: ["곰곰이 생각 중", "고민하는 중", "머리 굴리는 중", "생각 정리 중", "계획 세우는 중", "답 찾는 중", "깊이 생각 중", "궁리하는 중"],
  },
  toolFile: {
    type: ["{file}{을} 손보는 중", "{file} 고치는 중", "{file} 수정 중"],
    read: ["{file} 읽는 중", "{file}{을} 보는 중", "{file} 살피는 중"],
  },
  shellHint: {
    test: ["테스트 돌리는 중", "테스트 확인 중"],
    build: ["빌드 돌리는 중", "빌드 기다려"],
    install: ["패키지 받는 중", "설치하는 중"],
    git: ["git 정리 중", "커밋 만지는 중"],
  },
  workMood: {
    weekend: ["주말에도 일해", "주말 근무 중"],
    morning: ["아침부터 시작", "오늘 일찍 왔어"],
    evening: ["퇴근 전에 마무리", "저녁까지 하는 중"],
    night: ["밤샘 중", "야근 중이야"],
    long: ["오래 걸리네", "이거 길어진다"],
    heavy: ["머리가 무거워", "기억할 게 많아"],
  },
  restMood: {
    morning: ["모닝커피 마시고 싶다"],
    evening: ["집에 갈 준비 됐어"],
    night: ["밤이라 조용하네"],
    friday: ["금요일이다!"],
    long: ["졸리다", "하품 나와", "오래 쉬었네"],
    rain: ["빗소리 좋다", "비 오네"],
    snow: ["눈 구경 중", "눈이 온다"],
    clear: ["날씨 좋다", "하늘 맑네"],
  },
  doneMood: { friday: ["금요일 전에 끝!"] },
};

const en: PhraseBank = {
  work: [
    "Heads down on this", "Poking at {name}", "Busy hands", "Step by step", "In the zone", "Working on {name}",
    "Almost there", "Making progress", "One thing at a time", "Give me a moment",
  ],
  ask: [
    "Got a question about {name}", "Can you check this?", "Quick question", "How should I do this?", "Need your call",
    "Mind taking a look?", "Waiting for your answer", "One thing to decide", "Your input, please",
  ],
  askLong: ["Still waiting on you", "Been waiting a while"],
  permission: ["May I go ahead?", "Need your OK", "Okay to run this?", "Waiting for approval", "Can I proceed?"],
  queue: ["Waiting my turn", "In line", "Queued up", "My turn soon", "Holding for now", "Ready when it's my turn"],
  queueFirst: ["I'm up next", "Starting any moment"],
  queueBehind: ["{ahead} ahead of me", "Number {n} in line"],
  done: ["All done!", "{name} is wrapped up", "Finished, take a look", "Done and dusted", "That's a wrap", "Task complete", "Phew, done", "Finished {name}", "Just needs your check"],
  error: ["Hit a snag", "{name} is acting up", "Something broke", "Got an error", "I'm stuck", "Could use a hand", "Things got tangled", "That's odd", "Stopped short"],
  rest: ["Taking five", "Coffee time?", "Catching my breath", "Stretching a bit", "Free for now", "Daydreaming", "Waiting for the next job", "Taking it easy", "Looking out the window"],
  background: ["Running in the background", "Something's running", "Letting it run", "Waiting for it to finish", "Keeping an eye on it"],
  tool: {
    type: ["Editing code", "Writing it out", "Making changes", "Typing away", "Polishing the code"],
    read: ["Reading the code", "Looking around", "Digging through files", "Searching the code", "Taking a close look"],
    shell: ["Running a command", "In the terminal", "Trying it out", "Waiting on output", "Running a script"],
    web: ["Searching the web", "Looking things up", "Reading the docs", "Browsing around", "Checking a link"],
    agent: ["My helper's on it", "Handed it off", "A teammate's on it", "Waiting on my helper", "Splitting the work"],
    think: ["Thinking it through", "Mulling it over", "Working it out", "Sorting my thoughts", "Making a plan", "Thinking hard"],
  },
  toolFile: {
    type: ["Editing {file}", "Fixing {file}", "Touching up {file}"],
    read: ["Reading {file}", "Looking at {file}"],
  },
  shellHint: {
    test: ["Running tests", "Checking the tests"],
    build: ["Running a build", "Waiting on the build"],
    install: ["Pulling in packages", "Installing things"],
    git: ["Sorting out git", "Tidying commits"],
  },
  workMood: {
    weekend: ["Working on a weekend"],
    morning: ["Early start today"],
    evening: ["Wrapping up before I leave"],
    night: ["Burning the midnight oil"],
    long: ["This is taking a while"],
    heavy: ["My head's getting heavy"],
  },
  restMood: {
    morning: ["Could use a morning coffee"],
    evening: ["Ready to head home"],
    night: ["It's quiet at night"],
    friday: ["It's Friday!"],
    long: ["Getting sleepy", "Long break, huh", "Yawn"],
    rain: ["Love the sound of rain", "Rainy day"],
    snow: ["Watching the snow", "It's snowing"],
    clear: ["Nice weather", "Clear skies"],
  },
  doneMood: { friday: ["Done by Friday!"] },
};

const ja: PhraseBank = {
  work: ["{name}をいじってる", "集中してる", "手が離せない", "一歩ずつやってる", "いま絶好調", "{name}の作業中", "もうすぐだよ", "順調だよ", "ちょっと待ってね"],
  ask: ["{name}のことで質問がある", "確認してくれる？", "ひとつ聞きたい", "どうしようか？", "決めてほしいことがある", "ちょっと見てくれる？", "返事を待ってる", "答えてくれたら続けるね"],
  askLong: ["まだ待ってるよ"],
  permission: ["進めていい？", "許可がほしい", "これ実行していい？", "承認待ちだよ", "オーケーしてくれる？"],
  queue: ["順番待ち", "並んでる", "待機中", "もうすぐ番だよ", "ちょっと待ってる", "番が来たらすぐやる"],
  queueFirst: ["次は私の番", "もうすぐ始まる"],
  queueBehind: ["前に{ahead}人いる", "{n}番目で待ってる"],
  done: ["できた！", "{name}が片付いた", "終わったよ、見て", "完了！", "すっきり終わった", "ひと仕事終わり", "ふう、終わった", "{name}終わり", "確認だけお願い"],
  error: ["つまずいた", "{name}が言うことを聞かない", "問題が起きた", "エラーが出た", "手を貸して", "なんか絡まった", "見直さなきゃ", "おかしいな", "止まっちゃった"],
  rest: ["休憩中", "コーヒーにする？", "ひと息ついてる", "ひまだよ", "伸びしてる", "ぼーっとしてる", "次の仕事待ち", "のんびりしてる"],
  background: ["裏で動かしてる", "バックグラウンド作業中", "終わるのを待ってる", "見守ってる"],
  tool: {
    type: ["コード直してる", "書いてる", "修正中", "コードを整えてる"],
    read: ["コード読んでる", "調べてる", "ファイルを探してる", "じっくり見てる"],
    shell: ["コマンド実行中", "ターミナル使ってる", "試しに動かしてる", "結果待ち"],
    web: ["ウェブ検索中", "資料探してる", "ドキュメント読んでる", "リンク見てる"],
    agent: ["ヘルパーがやってる", "仲間に任せてる", "手分けしてる", "ヘルパー待ち"],
    think: ["じっくり考えてる", "悩み中", "考えをまとめてる", "計画を立ててる", "答えを探してる"],
  },
  toolFile: {
    type: ["{file}を直してる", "{file}を修正中"],
    read: ["{file}を読んでる", "{file}を見てる"],
  },
  shellHint: {
    test: ["テスト実行中", "テスト確認中"],
    build: ["ビルド中", "ビルド待ち"],
    install: ["パッケージ取得中", "インストール中"],
    git: ["gitを整理中", "コミットを整えてる"],
  },
  workMood: {
    weekend: ["週末も仕事してる"],
    morning: ["今日は早起き"],
    evening: ["帰る前に片付けてる"],
    night: ["夜なべしてる"],
    long: ["けっこう時間かかってる"],
    heavy: ["頭が重くなってきた"],
  },
  restMood: {
    morning: ["朝のコーヒー飲みたい"],
    evening: ["もう帰れるよ"],
    night: ["夜は静かだね"],
    friday: ["金曜日だ！"],
    long: ["眠くなってきた", "長い休憩だね", "あくびが出る"],
    rain: ["雨の音がいいね", "雨だね"],
    snow: ["雪を見てる", "雪が降ってる"],
    clear: ["いい天気", "空が青いね"],
  },
  doneMood: { friday: ["金曜までに終わった！"] },
};

export const officePhrases: Readonly<Record<"ko" | "en" | "ja", PhraseBank>> = { ko, en, ja };
