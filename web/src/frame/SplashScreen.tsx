import { motion } from "framer-motion";
import { useEffect, useRef } from "react";

export const SPLASH_MS = 2300;
const EASE = [0.22, 1, 0.36, 1] as const;
const BAR_HEIGHTS = [12, 22, 32, 18, 9];

export function SplashScreen({ onComplete }: { onComplete: () => void }) {
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;

  useEffect(() => {
    const timer = window.setTimeout(() => completeRef.current(), SPLASH_MS);
    return () => window.clearTimeout(timer);
  }, []);

  // A landmark of its own: it covers the page while it shows, and what it says lies in no other.
  return (
    <motion.section
      className="splash"
      aria-label="澜岑"
      data-testid="splash"
      initial={{ opacity: 1 }}
      exit={{ opacity: 0, transition: { duration: 0.65, ease: "easeInOut" } }}
      onClick={() => completeRef.current()}
    >
      <div className="splash-center">
        <motion.div
          className="splash-bars"
          initial={{ opacity: 0, y: 8 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ duration: 0.7, ease: EASE }}
        >
          {BAR_HEIGHTS.map((base, index) => (
            <motion.span
              key={index}
              className="splash-bar"
              initial={{ height: base * 0.4, opacity: 0.25 }}
              animate={{
                height: [base * 0.55, base, base * 0.75, base],
                opacity: [0.45, 0.95, 0.65, 0.8],
              }}
              transition={{
                duration: 1.4,
                repeat: Infinity,
                repeatType: "reverse",
                ease: "easeInOut",
                delay: 0.1 + 0.06 * index,
              }}
            />
          ))}
        </motion.div>
        <motion.div
          className="splash-latin"
          initial={{ opacity: 0, y: 6 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ duration: 0.7, delay: 0.22, ease: "easeOut" }}
        >
          ZORVELIN
        </motion.div>
        <motion.div
          className="splash-motto"
          initial={{ opacity: 0, y: 8, filter: "blur(4px)" }}
          animate={{ opacity: 1, y: 0, filter: "blur(0px)" }}
          transition={{ duration: 0.85, delay: 0.38, ease: EASE }}
        >
          聆听每一处声音
        </motion.div>
        <motion.div
          className="splash-line"
          initial={{ opacity: 0, width: 24 }}
          animate={{ opacity: 1, width: 152 }}
          transition={{ duration: 0.9, delay: 0.62, ease: EASE }}
        />
        <motion.div
          className="splash-engine"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          transition={{ duration: 0.7, delay: 0.95 }}
        >
          IMMERSIVE AUDIO ENGINE
        </motion.div>
      </div>
      <motion.div
        className="splash-skip"
        initial={{ opacity: 0 }}
        animate={{ opacity: 1 }}
        transition={{ duration: 0.7, delay: 1.2 }}
      >
        点击任意处跳过
      </motion.div>
    </motion.section>
  );
}
